// The indexed nonce marker: the one file that ties an LDPlayer index to an ADB serial.
#include <filesystem>
#include <system_error>

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "targets/target_resolver.hpp"

namespace zuv {
namespace {

// One to three groups of decimal digits separated by single dots ("9", "7.1.2").
bool is_release_text(std::string_view text) {
  const auto points = to_code_points(text);
  int groups = 0;
  bool in_digits = false;
  for (auto c : points) {
    if (is_decimal(c)) {
      // A group is counted at its first digit, so "7.1.2" gives three.
      if (!in_digits) ++groups;
      in_digits = true;
    } else if (c == U'.' && in_digits) {
      // A dot is accepted only straight after a digit, which rejects ".9" and "7..1".
      in_digits = false;
    } else {
      return false;
    }
  }
  return in_digits && groups >= 1 && groups <= 3;
}

// A new private folder for the pushed probe file, removed with everything in it.
class ProbeFolder {
 public:
  ProbeFolder() {
    const auto base = platform::user_temp_dir();
    for (;;) {
      auto candidate = base / ("zuv-stage1-" + uuid4_hex().substr(0, 12));
      std::error_code error;
      // For a folder that already exists this returns false without an error, and the loop tries
      // another random name. The folder used is therefore one created here, which matters because
      // the destructor deletes its whole content.
      if (std::filesystem::create_directory(candidate, error)) {
        std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
        path_ = std::move(candidate);
        return;
      }
      if (error) raise_os_error(error.value(), candidate.string());
    }
  }
  ProbeFolder(const ProbeFolder&) = delete;
  ProbeFolder& operator=(const ProbeFolder&) = delete;
  ~ProbeFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

// Writes the nonce to `path` on the instance and returns the name of the route that worked. The
// indexed adb command is tried first; any ZuvError on that route, an unexpected release text
// included, leads to pushing a file instead. Both routes store the nonce followed by a newline.
std::string TargetResolver::_marker(std::int64_t index, const std::string& nonce,
                                    const std::string& path, bool check_support) {
  const auto index_text = std::to_string(index);
  std::string primary;
  try {
    if (check_support) {
      const auto release = strip(
          ld_.command({"getprop", "--index", index_text, "--key", "ro.build.version.release"}));
      if (!is_release_text(release)) {
        throw ZuvError(std::string("Indexed getprop ro.build.version.release returned ") +
                       (release.empty() ? "an empty response" : "an unexpected response"));
      }
    }
    // The redirection happens in the device's shell, so a successful write prints nothing. The
    // nonce and path are inserted as they are and must hold no characters special to a shell.
    const auto written =
        strip(ld_.indexed_adb(index, "shell \"echo " + nonce + " > " + path + "\""));
    if (!written.empty()) throw ZuvError("Indexed marker write returned unexpected output");
    return "indexed-adb-marker";
  } catch (const ZuvError& error) {
    // Kept as text, so that a failed push can report both causes in one message.
    primary = error.message();
  }
  // Has to live until the push has returned, since its destructor removes the probe file.
  const ProbeFolder folder;
  const auto probe = folder.path() / "probe.txt";
  {
    auto file = platform::create_new_file(probe, 0600);
    file.write_all(nonce + "\n");
    // Closed before the console, a separate program, reads it.
    file.close();
  }
  try {
    (void)ld_.command({"push", "--index", index_text, "--remote", path, "--local", probe.string()});
  } catch (const ZuvError& error) {
    std::throw_with_nested(ZuvError("Indexed adb and push unavailable: " + primary + "; " +
                                    error.message() +
                                    ". Keep unresolved; a fresh visual one-to-one "
                                    "verification is required."));
  }
  return "indexed-push-marker";
}

}  // namespace zuv
