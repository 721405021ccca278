// Where the time of receiving one small mail goes, against munpack (package
// mpack) unpacking the same mail, all in one run and in turn within each
// iteration. The counters are medians over the iterations, as ratios to
// munpack's wall time:
//   empty_process  /bin/true: a process's start and end, the floor of both
//   start          "braxolin --version": the program's own start (its
//                  libraries, OpenSSL among them), no GMime
//   gmime_load     a program that only loads GMime and sets it up
//   flushes        a program that only writes a 1 KiB file and makes it
//                  durable as a receive does (the file flushed, renamed,
//                  its directory flushed)
//   receive        "braxolin --receive" of the mail, into the inbound
//   peer_receive   the same by the build named in BRAXOLIN_BENCH_PEER (for
//                  one, the program before a change), when it is given
// receive - start is about what loading GMime and receiving add to the
// program's start; gmime_load - empty_process is GMime's share, flushes -
// empty_process that of the two flushes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

#include "bench_processes.h"

namespace {

// One mail with a text part and a 1 KiB base64 attachment.
void WriteSmallMail(const std::string& path) {
  std::string line;
  for (int i = 0; i < 76; ++i) line += static_cast<char>('A' + i % 26);
  std::ofstream out(path, std::ios::binary);
  out << "From: Node <node100@example.net>\r\nTo: point@example.org\r\nSubject: files\r\n"
         "MIME-Version: 1.0\r\nContent-Type: Multipart/Mixed; boundary=Message-Boundary-1\r\n\r\n"
         "--Message-Boundary-1\r\nContent-type: text/plain; charset=US-ASCII\r\n\r\nFiles.\r\n"
         "\r\n--Message-Boundary-1\r\nContent-type: application/octet-stream; name=SMALL.ZIP\r\n"
         "Content-transfer-encoding: BASE64\r\n\r\n";
  for (int i = 0; i < 18; ++i) out << line << "\r\n";
  out << "\r\n--Message-Boundary-1--\r\n";
}

// Where the receives stand among the programs run.
constexpr std::size_t kReceive = 5;
constexpr std::size_t kPeer = 6;

void BM_ReceiveStartupAgainstMunpack(benchmark::State& state) {
  if (access(kMunpackProgram, X_OK) != 0) {
    state.SkipWithError("munpack is not installed (Debian package mpack)");
    return;
  }
  const ReceiveScratch node("braxolin-startup-bench");
  if (!node.made()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  WriteSmallMail(node.mail());

  std::vector<std::vector<std::string>> programs = {
      {kMunpackProgram, "-q", "-f", "-C", node.unpacked()},
      {"/bin/true"},
      {BRAXOLIN_BINARY, "--version"},
      {ProgramBeside("gmime_load_probe")},
      {ProgramBeside("flush_probe"), node.unpacked()},
      {BRAXOLIN_BINARY, node.config(), "--receive"},
  };
  const std::string peer = PeerBraxolin();
  if (!peer.empty()) programs.push_back({peer, node.config(), "--receive"});
  std::vector<std::vector<double>> walls(programs.size());
  std::vector<std::size_t> order(programs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (auto _ : state) {
    for (const std::size_t i : order) {
      node.Empty();
      const ProcessRun run = RunProcess(programs[i], "/dev/null", node.mail());
      if (run.exit_status != 0) {
        state.SkipWithError(("failed: " + programs[i][0]).c_str());
        return;
      }
      walls[i].push_back(run.wall_seconds);
    }
    state.SetIterationTime(walls[kReceive].back());
    // The two receives take turns at going first.
    if (order.size() > kPeer) std::swap(order[kReceive], order[kPeer]);
  }
  const double munpack = Median(walls[0]);
  state.counters["munpack_wall_s"] = munpack;
  state.counters["empty_process"] = Median(walls[1]) / munpack;
  state.counters["start"] = Median(walls[2]) / munpack;
  state.counters["gmime_load"] = Median(walls[3]) / munpack;
  state.counters["flushes"] = Median(walls[4]) / munpack;
  state.counters["receive"] = Median(walls[kReceive]) / munpack;
  if (!peer.empty()) state.counters["peer_receive"] = Median(walls[kPeer]) / munpack;
}

BENCHMARK(BM_ReceiveStartupAgainstMunpack)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
