// The program's file types in the class root: its five ProgIDs, the five
// extensions it claims and gives back, the entry in the list of installed
// programs, and the removal of all of it. Failures are not reported: a step
// that fails is skipped and the next one runs.
#pragma once

#include <string>
#include <string_view>

#include "engine/types.h"
#include "platform/registry.h"

namespace oxt::app {

// Claims (enable) or gives back one extension, remembering its previous
// owner in the OldKeys section.
void SetAssociation(std::string_view progId, std::string_view extension,
                    std::string_view contentType, bool enable);
// The five SetAssociation calls, each with its option's value.
void ApplyAssociations(const ExpandOptions& options);

// Sets the default value of a key of the class root, creating the key, and
// writes only when the value differs.
void SetClassKeyDefault(std::string_view keyPath, std::string_view value);
// The five keys of one ProgID.
void RegisterProgId(std::string_view progId, std::string_view description,
                    std::string_view iconSuffix, std::string_view executable);
// All five ProgIDs, in their order.
void RegisterProgIds(std::string_view executable);

// The executable in quotes and the placeholder for the file in quotes.
std::string OpenCommand(std::string_view executable);
// The executable in quotes and the uninstall switch in quotes.
std::string UninstallCommand(std::string_view executable);
void WriteUninstallKey(std::string_view executable);

// Deletes `subkey` below `root` with everything below it: 0, the code of the
// first failure, or 1010 (ERROR_BADKEY) for an empty name.
int DeleteKeyTree(const reg::Key& root, std::string_view subkey);
// Removes the settings, the ProgIDs and the uninstall entry. The extensions
// have been given back before.
void RemoveInstallation();

// The uninstall question; true for Yes.
bool AskUninstall();

// Whether the package manager installed `executable`: the file list of the
// package "oxtavel" in dpkg's database (`dpkgInfo`) names it.
bool InstalledByPackage(std::string_view executable,
                        std::string_view dpkgInfo = "/var/lib/dpkg/info");
// What the end of an uninstall adds for a program that the package manager
// installed (PackageRemovalNote; empty for any other program): the uninstall
// removes the user's settings and associations, the program stays until its
// package is removed.
inline constexpr std::string_view kPackageRemovalText =
    "Oxtavel itself stays installed: it came in the package oxtavel, which the system's "
    "package manager removes (for example with 'sudo apt purge oxtavel').";
std::string PackageRemovalNote(std::string_view executable);

}  // namespace oxt::app
