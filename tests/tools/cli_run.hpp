// Runs the built ferolin-dev as a user would: its own process, a chosen working
// folder and environment, standard output and standard error kept apart.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/scoped_temp_dir.hpp"

namespace zuv::testing {

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The argument vector (`program`, then `args`) and the environment (exactly `env`) of
// one start, alive as long as this.
class StartVectors {
 public:
  StartVectors(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env)
      : argv_text_{program} {
    argv_text_.insert(argv_text_.end(), args.begin(), args.end());
    for (auto& a : argv_text_)
      argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (const auto& [name, value] : env)
      env_text_.push_back(name + "=" + value);
    for (auto& e : env_text_)
      envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  StartVectors(const StartVectors&) = delete;
  StartVectors& operator=(const StartVectors&) = delete;
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> argv_text_;
  std::vector<std::string> env_text_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Runs `program` with `args` in `cwd` with exactly `env`; the captures are kept
// in files of `scratch`. Waits for the end.
inline CliRun run_program_in(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::filesystem::path& cwd,
                             const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch);
  const std::string out_path = (scratch / "stdout").string();
  const std::string err_path = (scratch / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  StartVectors vectors(program, args, env);
  pid_t pid = 0;
  const int rc =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, vectors.argv(), vectors.envp());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  CliRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  return run;
}

}  // namespace zuv::testing
