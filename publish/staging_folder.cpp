/*
 * Creates the per-run staging folder inside a tree and recognizes the ones that killed runs left
 * behind. StagingFolder makes a unique folder with mkdtemp and deletes it, with everything in it,
 * when it goes out of scope. isStagingFolder accepts a folder only when its name fits the mkdtemp
 * pattern and every entry is something a publication stages. removeStaleStagingFolders deletes
 * each such folder at the tree's top level.
 */
#include "staging_folder.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

#include "own_temporary_name.h"
#include "publish_names.h"
#include "release_record.h"
#include "tree_key.h"
#include "tree_layout.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

constexpr char kStagingPrefix[] = ".zul-publish-";
constexpr size_t kStagingRandomLength = 6;  // mkdtemp's XXXXXX

bool isStagedName(const std::string& name) {
    // A file being written whole there (its signature, say) when the run was killed.
    const std::optional<OwnTemporary> temporary = parseOwnTemporaryName(name);
    // A whole-file temporary is judged as the file it would become. Other temporaries are judged
    // by their own name.
    std::string base =
        temporary && temporary->kind == TemporaryKind::WholeFile ? temporary->finalName : name;
    // A signature, a release record and the record's signature go beside the file they are of.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const std::string_view suffix : {std::string_view(kSignatureSuffix),
                                              std::string_view(kReleaseSuffix)})
            if (base.ends_with(suffix)) {
                base.resize(base.size() - suffix.size());
                stripped = true;
            }
    }
    return isVersionFolder(base) || base == kUpdaterFolder || base == kToolArchive ||
           base == kTreeKeyFile;
}

}  // namespace

StagingFolder::StagingFolder(const fs::path& tree) {
    const std::string pattern = (tree / (std::string(kStagingPrefix) + "XXXXXX")).string();
    std::string name = pattern;
    // mkdtemp fills in the trailing XXXXXX inside the string's own buffer, so afterwards name
    // holds the created path. On failure errno is reported.
    if (!::mkdtemp(name.data()))
        throw std::system_error(errno, std::generic_category(),
                                "cannot make a staging folder in " + tree.string());
    path_ = name;
}

StagingFolder::~StagingFolder() {
    std::error_code ignored;
    // Errors are ignored because a destructor must not throw. A folder that cannot be removed
    // stays behind for a later run to clean up.
    fs::remove_all(path_, ignored);
}

bool isStagingFolder(const fs::path& path) {
    const std::string name = path.filename().string();
    // The name must be the prefix plus exactly six characters, each a letter or a digit.
    if (name.size() != std::string(kStagingPrefix).size() + kStagingRandomLength ||
        name.rfind(kStagingPrefix, 0) != 0)
        return false;
    for (char c : name.substr(name.size() - kStagingRandomLength))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    std::error_code error;
    // symlink_status keeps a link to a folder from passing.
    if (!fs::is_directory(fs::symlink_status(path, error))) return false;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
        if (!isStagedName(entry.path().filename().string())) return false;
    // A folder that could not be listed is not taken for a staging folder, so nothing unknown is
    // removed.
    return !error;
}

std::vector<std::string> removeStaleStagingFolders(const fs::path& tree) {
    std::vector<std::string> removed;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree, error)) {
        if (!isStagingFolder(entry.path())) continue;
        // remove_all has no error_code here, so a failure throws out of the cleanup.
        fs::remove_all(entry.path());
        removed.push_back(entry.path().filename().string());
    }
    return removed;
}

}  // namespace zul
