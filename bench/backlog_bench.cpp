// Draining a backlog: one node whose flow file lists N small files (1 KiB
// each), delivered by the real program to Postfix's smtp-sink on loopback
// with MAILPAUSE 0, on the disk under /tmp (every clean-up step that must
// reach the disk is synced). A run takes at most 500 entries, so a queue of
// 1,000 files takes two runs. In every iteration, in the same run:
//   per_mail_ms_N    one run's wall time per accepted mail with N lines queued
//   per_mail_ratio   per_mail_ms_50000 / per_mail_ms_100
//   drain_1000_s     the two runs that drain 1,000 queued files
//   smtplib_1000_s   Python's smtplib (/usr/bin/python3) sending the same
//                    1,000 files as mails made before it connects, over one
//                    connection, the whole process timed
//   drain_ratio      drain_1000_s / smtplib_1000_s
// Counters are medians over the iterations.
//
// With a log file (LOGFILE), 1,000 queued files drained by two runs, by this
// build and, when BRAXOLIN_BENCH_PEER names one, by that build (the program
// before a change) in turn on the same node, in every iteration:
//   logged_per_mail_ms       this build's wall time per accepted mail
//   peer_logged_per_mail_ms  the same for the peer
//   logged_peer_ratio        logged_per_mail_ms / peer_logged_per_mail_ms
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_processes.h"
#include "support/temp_dir.h"

namespace {

constexpr int kSizes[] = {100, 1000, 10000, 50000};
constexpr int kListLimit = 500;
constexpr int kDrained = 1000;

class BacklogNode {
 public:
  // A node with `most` files ready to queue; with `log_file`, its runs log
  // into braxolin.log beside the configuration.
  explicit BacklogNode(int port, int most = *std::max_element(std::begin(kSizes), std::end(kSizes)),
                       bool log_file = false) {
    for (int i = 0; i < most; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "files/F%05d.BIN", i);
      std::string content(1024, static_cast<char>('A' + i % 26));
      content.replace(0, 5, name + 7);
      dir_.Write(name, content);
      files_.push_back(dir_ / name);
    }
    dir_.Write("BRAXOLIN.INI", "OURZONE 2\r\nOUTBOUND " + dir_ / "out" +
                                   "\r\nREDIRECT 2:236/100 node@example.org Bench Node\r\nHOST 127.0.0.1:" +
                                   std::to_string(port) +
                                   "\r\nFROMEMAIL bench@example.org\r\nSUBJECT $FILENAME$\r\nMAILPAUSE 0\r\n"
                                   "NETTIMEOUT 60\r\nHELONAME bench.example.org\r\n" +
                                   (log_file ? "LOGFILE braxolin.log\r\n" : ""));
  }

  // Queues the first `count` files in the node's flow file.
  void Queue(int count) const {
    std::string flow;
    for (int i = 0; i < count; ++i) flow += files_[static_cast<std::size_t>(i)] + "\r\n";
    dir_.Write("out/00EC0064.FLO", flow);
  }
  // The lines still queued.
  int Queued() const {
    std::ifstream in(dir_ / "out/00EC0064.FLO");
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  }
  std::string Config() const { return dir_ / "BRAXOLIN.INI"; }
  std::string Log() const { return dir_ / "run.log"; }
  std::vector<std::string> First(int count) const { return {files_.begin(), files_.begin() + count}; }

 private:
  TempDir dir_;
  std::vector<std::string> files_;
};

void BM_BacklogDrain(benchmark::State& state) {
  if (access(kSinkProgram, X_OK) != 0) {
    state.SkipWithError("smtp-sink is not installed (Debian package postfix; see bench/run)");
    return;
  }
  SmtpSink sink;
  const BacklogNode node(sink.port());
  const std::vector<std::string> braxolin = {ProgramBeside("braxolin"), "--console", node.Config()};
  std::vector<std::string> smtplib = {"/usr/bin/python3", std::string(BRAXOLIN_BENCH_SOURCE_DIR) + "/smtplib_peer.py",
                                      "--prepared", "127.0.0.1", std::to_string(sink.port()), "bench@example.org",
                                      "node@example.org"};
  for (const std::string& file : node.First(kDrained)) smtplib.push_back(file);

  std::map<int, std::vector<double>> per_mail_ms;
  std::vector<double> drain_s, smtplib_s;
  const auto run_once = [&](int expected_left) {
    const ProcessRun run = RunProcess(braxolin, node.Log());
    if (run.exit_status != 0 || node.Queued() != expected_left) {
      state.SkipWithError(("a run did not deliver what it should; see " + node.Log()).c_str());
      return -1.0;
    }
    return run.wall_seconds;
  };
  for (auto _ : state) {
    for (int size : kSizes) {
      node.Queue(size);
      const int mails = std::min(size, kListLimit);
      const double wall = run_once(size - mails);
      if (wall < 0) return;
      per_mail_ms[size].push_back(wall * 1000 / mails);
    }
    node.Queue(kDrained);
    double drain = 0;
    for (int left = kDrained - kListLimit; left >= 0; left -= kListLimit) {
      const double wall = run_once(left);
      if (wall < 0) return;
      drain += wall;
    }
    const ProcessRun peer = RunProcess(smtplib);
    if (peer.exit_status != 0) {
      state.SkipWithError("smtplib failed");
      return;
    }
    state.SetIterationTime(drain);
    drain_s.push_back(drain);
    smtplib_s.push_back(peer.wall_seconds);
  }
  for (const auto& [size, values] : per_mail_ms) state.counters["per_mail_ms_" + std::to_string(size)] = Median(values);
  state.counters["per_mail_ratio"] = Median(per_mail_ms[50000]) / Median(per_mail_ms[100]);
  state.counters["drain_1000_s"] = Median(drain_s);
  state.counters["smtplib_1000_s"] = Median(smtplib_s);
  state.counters["drain_ratio"] = Median(drain_s) / Median(smtplib_s);
}

BENCHMARK(BM_BacklogDrain)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

void BM_BacklogDrainLogged(benchmark::State& state) {
  if (access(kSinkProgram, X_OK) != 0) {
    state.SkipWithError("smtp-sink is not installed (Debian package postfix; see bench/run)");
    return;
  }
  SmtpSink sink;
  const BacklogNode node(sink.port(), kDrained, /*log_file=*/true);
  std::vector<std::string> programs = {ProgramBeside("braxolin")};
  if (!PeerBraxolin().empty()) programs.push_back(PeerBraxolin());
  std::vector<std::vector<double>> per_mail_ms(programs.size());
  // Both drain the same queue in turn, so that neither always goes first.
  std::size_t iteration = 0;
  for (auto _ : state) {
    for (std::size_t turn = 0; turn < programs.size(); ++turn) {
      const std::size_t which = (turn + iteration) % programs.size();
      node.Queue(kDrained);
      double drain = 0;
      for (int left = kDrained - kListLimit; left >= 0; left -= kListLimit) {
        const ProcessRun run = RunProcess({programs[which], "--console", node.Config()}, node.Log());
        if (run.exit_status != 0 || node.Queued() != left) {
          state.SkipWithError(("a run did not deliver what it should; see " + node.Log()).c_str());
          return;
        }
        drain += run.wall_seconds;
      }
      per_mail_ms[which].push_back(drain * 1000 / kDrained);
      if (which == 0) state.SetIterationTime(drain);
    }
    ++iteration;
  }
  state.counters["logged_per_mail_ms"] = Median(per_mail_ms[0]);
  if (programs.size() < 2) return;
  state.counters["peer_logged_per_mail_ms"] = Median(per_mail_ms[1]);
  state.counters["logged_peer_ratio"] = Median(per_mail_ms[0]) / Median(per_mail_ms[1]);
}

BENCHMARK(BM_BacklogDrainLogged)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
