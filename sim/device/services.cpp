/*
 * Maps the service name of an opened stream to a shell or to file transfer and serves it until it
 * ends. A name with a command runs that command once; a shell name without one reads lines from
 * the stream and runs them in a single Shell, which carries its status from line to line. Output
 * passes through a writer that either sends bare bytes or wraps them in packets, and a failed
 * write ends the service early.
 */
#include "services.hpp"

#include <string>
#include <vector>

#include "shell.hpp"
#include "wire.hpp"

namespace zuv::sim {

namespace {

// The shell protocol's packet ids.
constexpr char kStdin = 0;
constexpr char kStdout = 1;
constexpr char kStderr = 2;
constexpr char kExit = 3;
constexpr char kCloseStdin = 4;

struct ShellRequest {
  bool protocol = false;  // "shell,v2": framed stdout, stderr and exit status
  std::string command;    // empty: an interactive shell reading its input
};

ShellRequest parse_shell(std::string_view name) {
  // shell[,arg...]:command
  ShellRequest request;
  // The first colon ends the arguments, so the command may hold colons itself. "shell,v2,raw:ls"
  // gives protocol true and command "ls"; arguments other than "v2" are ignored.
  const auto colon = name.find(':');
  const std::string_view args = name.substr(0, colon);
  std::size_t start = 0;
  while (start <= args.size()) {
    const auto comma = args.find(',', start);
    const std::string_view arg = args.substr(start, comma - start);
    if (arg == "v2") request.protocol = true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  request.command = std::string(name.substr(colon + 1));
  return request;
}

// Writes shell output, framed when the shell protocol is in use.
class ShellWriter {
 public:
  ShellWriter(Stream& stream, bool protocol) : stream_(stream), protocol_(protocol) {}

  // False means the stream refused data and the caller should stop.
  bool write(const ShellOutput& output) {
    for (const auto& [fd, data] : output.chunks) {
      if (!packet(fd == 2 ? kStderr : kStdout, data)) return false;
    }
    return true;
  }

  bool exit(int status) {
    // Bare output has no place for a status, so there is nothing to send and this counts as
    // success.
    if (!protocol_) return true;
    return packet(kExit, std::string(1, static_cast<char>(status & 0xff)));
  }

 private:
  bool packet(char id, std::string_view data) {
    if (!protocol_) return stream_.write(data);
    // Five bytes go to the header: the id and a 32-bit length. max_payload() must be above 5, or
    // the loop below would make no progress.
    const std::size_t room = stream_.max_payload() - 5;
    // Runs at least once, so that empty data still yields one packet, of length 0.
    do {
      const std::string_view piece = data.substr(0, room);
      std::string framed(1, id);
      append_le32(framed, static_cast<std::uint32_t>(piece.size()));
      framed += piece;
      if (!stream_.write(framed)) return false;
      data.remove_prefix(piece.size());
    } while (!data.empty());
    return true;
  }

  Stream& stream_;
  bool protocol_;
};

// An interactive shell: runs each line the host types until "exit" or the end of input.
void run_interactive(Stream& stream, DeviceState& state, bool protocol) {
  Shell shell(state);
  ShellWriter writer(stream, protocol);
  std::string framed;  // shell-protocol bytes not yet unpacked
  std::string pending;
  int status = 0;
  bool input_open = true;
  // Runs the complete lines in pending and keeps an unfinished one for the next read. With
  // flush_all that last piece runs too, since no newline will follow. False when the output could
  // not be written.
  auto run_lines = [&](bool flush_all) {
    std::size_t end = 0;
    // Tested before each line, so that input typed after "exit" does not run.
    while (!shell.exited() && (end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ShellOutput output;
      status = shell.run(line, output);
      if (!writer.write(output)) return false;
    }
    if (flush_all && !shell.exited() && !pending.empty()) {
      ShellOutput output;
      status = shell.run(pending, output);
      pending.clear();
      if (!writer.write(output)) return false;
    }
    return true;
  };
  while (input_open && !shell.exited()) {
    auto data = stream.read();
    if (!data) return;  // the host went away: nobody to tell the status to
    if (!protocol) {
      pending += *data;
    } else {
      framed += *data;
      while (framed.size() >= 5) {
        const std::uint32_t length = read_le32(framed, 1);
        // A packet may arrive in pieces: length 3 needs 8 bytes in all, and until they are there
        // the start waits in framed.
        if (framed.size() < 5 + length) break;
        const char id = framed[0];
        // Packets with ids other than these two are dropped.
        if (id == kStdin) pending += framed.substr(5, length);
        if (id == kCloseStdin) input_open = false;
        framed.erase(0, 5 + length);
      }
    }
    if (!run_lines(!input_open)) return;
  }
  // The status of the last line run, or 0 when there was none.
  writer.exit(status);
}

void run_command(Stream& stream, DeviceState& state, const ShellRequest& request) {
  Shell shell(state);
  ShellOutput output;
  // Runs to its end before anything is sent; the output is gathered first.
  const int status = shell.run(request.command, output);
  ShellWriter writer(stream, request.protocol);
  if (writer.write(output)) writer.exit(status);
}

}  // namespace

bool has_service(std::string_view name) {
  return name.starts_with("shell:") || name.starts_with("shell,") || name.starts_with("exec:") ||
         name == "sync:";
}

void run_service(std::string_view name, Stream& stream, DeviceState& state) {
  if (name.starts_with("exec:")) {
    // Raw bytes, stderr included, without framing: what screencap -p needs.
    run_command(stream, state, {false, std::string(name.substr(5))});
  } else if (name == "sync:") {
    run_sync(stream, state);
  } else {
    const ShellRequest request = parse_shell(name);
    // "shell:" alone asks for an interactive shell.
    if (request.command.empty()) {
      run_interactive(stream, state, request.protocol);
    } else {
      run_command(stream, state, request);
    }
  }
}

}  // namespace zuv::sim
