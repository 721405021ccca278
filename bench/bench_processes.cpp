#include "bench_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "platform/file_io.h"
#include "support/loopback.h"

namespace {

// Starts the program with stdin from `input` (a descriptor, or the file at
// `stdin_path` when it is -1) and stdout and stderr into the file.
pid_t StartProcess(const std::vector<std::string>& argv, int input, const std::string& stdin_path,
                   const std::string& stdout_path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = input >= 0 ? input : open(stdin_path.c_str(), O_RDONLY);
    const int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for the process started at `start` and measures it.
ProcessRun WaitAndMeasure(pid_t pid, std::chrono::steady_clock::time_point start) {
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ProcessRun run;
  run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                    usage.ru_stime.tv_usec / 1e6;
  run.peak_mib = usage.ru_maxrss / 1024.0;
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

ProcessRun RunProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
                      const std::string& stdin_path) {
  const auto start = std::chrono::steady_clock::now();
  return WaitAndMeasure(StartProcess(argv, -1, stdin_path, stdout_path), start);
}

ProcessRun RunProcessThroughPipe(const std::vector<std::string>& argv, const std::string& input_path,
                                 const std::string& stdout_path) {
  const auto start = std::chrono::steady_clock::now();
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  const pid_t pid = StartProcess(argv, ends[0], "", stdout_path);
  close(ends[0]);
  const int file = open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> block(1 << 16);
  for (ssize_t got; (got = read(file, block.data(), block.size())) > 0;)
    if (!WriteAll(ends[1], std::string_view(block.data(), static_cast<std::size_t>(got)))) break;
  close(file);
  close(ends[1]);
  return WaitAndMeasure(pid, start);
}

std::string ProgramBeside(const std::string& name) {
  // The benchmark program lives in build/bench/, Braxolin in build/.
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / name).string();
}

std::string PeerBraxolin() {
  const char* peer = std::getenv("BRAXOLIN_BENCH_PEER");
  return peer != nullptr ? peer : "";
}

SmtpSink::SmtpSink() : port_(FreeLoopbackPort()) {
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port_);
    if (geteuid() == 0) {
      execl(kSinkProgram, "smtp-sink", "-4", "-u", "nobody", endpoint.c_str(), "64", nullptr);
    } else {
      execl(kSinkProgram, "smtp-sink", "-4", endpoint.c_str(), "64", nullptr);
    }
    _exit(127);
  }
  for (int i = 0; i < 100 && !AcceptsOnLoopback(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

SmtpSink::~SmtpSink() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

ReceiveScratch::ReceiveScratch(const std::string& name) {
  std::string pattern = "/tmp/" + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;
  root_ = pattern + "/";
  std::ofstream(config()) << "INBOUND in\nREDIRECT 2:236/100 node100@example.net\n";
}

ReceiveScratch::~ReceiveScratch() {
  if (made()) std::filesystem::remove_all(root_);
}

void ReceiveScratch::Empty() const {
  // The inbound's staging is moved aside while the inbound is made anew.
  const std::string staging = inbound() + ".braxolin-staging";
  const std::string aside = root_ + "staging-aside";
  std::error_code missing;
  std::filesystem::rename(staging, aside, missing);
  for (const std::string& directory : {inbound(), unpacked()}) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directory(directory);
  }
  if (!missing) std::filesystem::rename(aside, staging);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

