// Protection of secrets at rest for the current user: what comes back from
// `protect` can be turned back only by `unprotect` under the same user's key.
//
// Here it is authenticated encryption (AES-256-GCM, a fresh random nonce per
// message) in a versioned envelope, under a random 32-byte key kept in the
// per-user data folder (user_data_dir()/"data-protection.key"). The key file is
// created once, exclusively and with mode 0600, and never replaced afterwards;
// data protected under another key (another user, another machine) does not
// unprotect. On Windows the same two operations are the user-scoped data
// protection of the system.
//
// No error text of this service carries the protected bytes, the plain bytes or
// the key, nor any text of the cryptographic library.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zuv::platform {

class FileHandle;

// The file steps of making a key file, in the order taken: write the new key to a
// temporary file beside it, force it to the device, close it, link it to the key
// file's name (0 or the error number: EEXIST keeps the key linked first), then force
// the folder's entries to the device. Tests put their own in place to watch the order
// or to fail a step; everything else uses system_key_file_steps().
struct KeyFileSteps {
  std::function<void(FileHandle&, std::string_view)> write;
  std::function<void(FileHandle&)> sync;
  std::function<void(FileHandle&)> close;
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> link;
  std::function<void(const std::filesystem::path& folder)> sync_folder;
};
const KeyFileSteps& system_key_file_steps();

// The key of one user, read (or, for protect, created) on first use and kept
// for the object's lifetime, so that many values cost one key read. Not shared
// between threads.
class DataProtection {
 public:
  // The key file of the current user, in the per-user data folder as it is now.
  DataProtection();
  // The key file given (tests, another user's folder), made through `steps`.
  explicit DataProtection(std::filesystem::path key_file,
                          const KeyFileSteps& steps = system_key_file_steps());
  DataProtection(const DataProtection&) = delete;
  DataProtection& operator=(const DataProtection&) = delete;
  ~DataProtection();

  // The envelope of `plain`. Creates the key file (and its folder, mode 0700)
  // when there is none. Raises OSError when the key file cannot be read or made,
  // PermissionError "'<key file>' is unsafe: <reason>" for a key file that is a
  // symbolic link, not a regular file or another user's (one of ours that others
  // may read is set back to 0600 and used), and RuntimeError "The data
  // protection key is damaged: <key file>" for a key file of the wrong size
  // (which is left as it is) or "Data protection failed".
  std::string protect(std::string_view plain);

  // The plain bytes of an envelope made by protect under this key. Raises
  // ValueError "Protected data cannot be turned back" for anything else: a
  // damaged or foreign envelope, another key, no key file, a damaged key file.
  // Raises OSError only when an existing key file cannot be read or is refused
  // as protect refuses it.
  std::string unprotect(std::string_view envelope);

  // The current user's key file.
  static std::filesystem::path default_key_file();

 private:
  // The key, or empty when there is none and `create` is false.
  const std::string& key(bool create);

  std::filesystem::path key_file_;
  KeyFileSteps steps_;
  std::string key_;
  bool loaded_ = false;
};

// One-shot forms: a DataProtection of the current user for one value.
std::string protect(std::string_view plain);
std::string unprotect(std::string_view envelope);

}  // namespace zuv::platform
