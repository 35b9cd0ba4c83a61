// A shared library that only carries a stamped file version: an "UnRAR.dll" of another version.
extern "C" int zul_stamped_library_marker() {
    return 0;
}
