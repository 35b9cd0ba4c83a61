# cmake -DREADME=README.md -DOUTPUT=FILE -DVERSION=V -P readme_excerpt.cmake
# Writes the README's text between "<!-- shop-layout -->" and "<!-- /shop-layout -->" to FILE,
# under a title naming the version. A README without both markers fails the build.
file(READ "${README}" text)
string(FIND "${text}" "<!-- shop-layout -->" begin)
string(FIND "${text}" "<!-- /shop-layout -->" end)
if(begin EQUAL -1 OR end LESS_EQUAL begin)
  message(FATAL_ERROR "${README}: no section between <!-- shop-layout --> and <!-- /shop-layout -->")
endif()
string(LENGTH "<!-- shop-layout -->" marker_length)
math(EXPR begin "${begin} + ${marker_length}")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${text}" ${begin} ${length} section)
string(STRIP "${section}" section)
file(WRITE "${OUTPUT}" "# ZulUpdate ${VERSION}: laying out a shop\n\n${section}\n")
