// Applying a downloaded patch: the target version's folder is built as a copy of the base
// version's folder with the patch's files laid over it; then the patch folder is removed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "install/package_manifest.h"
#include "install/patch_request.h"

namespace launcher {

class reporter;

// Runs a program with an argument text in a working folder and waits for it; false when it did
// not do its work. The install pipeline's runner unpacks archives, for which a non-zero exit
// code is a failure too (the reason is given at its unpack_archive).
using process_runner =
    std::function<bool(const std::wstring& program, const std::wstring& arguments, const std::wstring& working_folder)>;

// Applies the patch downloaded into `application_root`/`patch_name` (its manifest already read)
// and fills the request's folders; clears `is_patch`. `application_name` is the name shown in
// the status text ("patching <name>"), `package_name` the one a disk-space shortage names. A
// compressed patch's <patch_name>.exe is run through `run_program` in the target folder. False on failure (the caller then shows
// "couldn't patch application"); a patch whose folder names are not plain names is refused
// before anything is copied or deleted.
[[nodiscard]] bool apply_patch(reporter& report, const std::string& application_name, const std::string& package_name,
                               patch_request& request, const package_manifest& manifest,
                               const std::wstring& application_root, const process_runner& run_program);

}  // namespace launcher
