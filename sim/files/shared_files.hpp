// Files that one process or thread writes while others read them (call records, logs,
// scripts, state files). A log grows by whole lines, each append in one write, and a
// reader takes only the lines that have their line end; any other file is replaced
// whole, through a temporary file beside it and a rename, so that a reader sees the
// old content or the new one, never a part.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::sim {

// The lines of `text` that end with "\n", without it (a "\r" before it stays). A last
// line without its end is still being written and is left out.
std::vector<std::string> whole_lines(std::string_view text);

// The whole lines of the file at `path` (see whole_lines); none when it is missing.
// Raises std::system_error when it cannot be read.
std::vector<std::string> read_whole_lines(const std::filesystem::path& path);

// Appends `lines` (whole lines, each with its "\n") to the file at `path`, created with
// `mode` (less the umask) when missing, in one write at the end of the file, so that no
// other writer's text lands inside them. Raises std::system_error.
void append_lines(const std::filesystem::path& path, std::string_view lines, unsigned mode = 0666);

// Gives the file at `path` the content `content` in one step: written to a temporary
// file in the same folder (a name no other process or thread uses), then renamed over
// it. Raises std::system_error (the temporary file removed again).
void write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Runs `action` under an exclusive lock on "<path>.lock", which every other caller for
// the same `path`, in any process or thread, waits for. Raises std::system_error, or
// what `action` raises (the lock ended).
void with_file_locked(const std::filesystem::path& path, const std::function<void()>& action);

// Reads, changes and replaces the file at `path` under an exclusive lock on
// "<path>.lock", so that two processes (or threads) changing it at once never lose one
// of the changes. `change` gets the current content (none when the file is missing) and
// returns the new one, or none to leave the file as it is. Blocks while another holds
// the lock. Raises std::system_error, or what `change` raises (the file unchanged).
void change_file_locked(
    const std::filesystem::path& path,
    const std::function<std::optional<std::string>(const std::optional<std::string>& content)>&
        change);

}  // namespace zuv::sim
