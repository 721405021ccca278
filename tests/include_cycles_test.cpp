// The units of src/ (a .h and its .cpp count as one) include each other one
// way only: no cycle, however long; and the folders of src/ are the README's
// Layout, each including only those listed before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Graph = std::map<std::string, std::set<std::string>>;

// Each unit ("smtp/session") and the units its files include by a path
// below `root` ("smtp/session.h" from src/smtp/session.cpp).
Graph IncludeGraph(const fs::path& root) {
  Graph graph;
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const fs::path& path = item.path();
    if (!item.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) continue;
    const std::string unit = fs::path(path).replace_extension().lexically_relative(root).string();
    std::set<std::string>& targets = graph[unit];
    std::ifstream in(path);
    std::smatch found;
    for (std::string line; std::getline(in, line);) {
      if (!std::regex_search(line, found, include)) continue;
      const std::string target = fs::path(found[1].str()).replace_extension().string();
      if (target != unit) targets.insert(target);
    }
  }
  return graph;
}

// Every cycle found by a depth-first walk, each as the units along it.
std::vector<std::string> Cycles(const Graph& graph) {
  std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
  std::vector<std::string> path;
  std::vector<std::string> cycles;
  std::function<void(const std::string&)> visit = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    const auto found = graph.find(unit);
    for (const std::string& next : found->second) {
      if (graph.count(next) == 0) continue;  // a system or generated header
      if (state[next] == 1) {
        std::string text;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) text += *it + " -> ";
        cycles.push_back(text + next);
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[unit] = 2;
  };
  for (const auto& [unit, targets] : graph) {
    if (state[unit] == 0) visit(unit);
  }
  return cycles;
}

TEST(IncludeCycles, NoneBetweenTheUnitsOfTheSources) {
  const Graph graph = IncludeGraph(fs::path(BRAXOLIN_TEST_SOURCE_DIR) / ".." / "src");
  ASSERT_GT(graph.size(), 50u) << "the sources were not found";
  const std::vector<std::string> cycles = Cycles(graph);
  std::string all;
  for (const std::string& cycle : cycles) all += cycle + "\n";
  EXPECT_TRUE(cycles.empty()) << all;
}

// The folders of src/ in the order the README's Layout lists them.
std::vector<std::string> LayoutOrder(const fs::path& readme) {
  std::vector<std::string> folders;
  const std::regex listed(R"re(^    src/([a-z_]+)/)re");
  std::ifstream in(readme);
  std::smatch found;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, found, listed)) folders.push_back(found[1].str());
  }
  return folders;
}

TEST(IncludeCycles, FoldersAreTheLayoutAndIncludeOnlyThoseListedBefore) {
  const fs::path root = fs::path(BRAXOLIN_TEST_SOURCE_DIR) / "..";
  const std::vector<std::string> order = LayoutOrder(root / "README.md");
  ASSERT_GT(order.size(), 5u) << "the README's Layout was not found";
  const auto rank = [&order](const std::string& folder) {
    return std::find(order.begin(), order.end(), folder) - order.begin();
  };
  for (const auto& item : fs::directory_iterator(root / "src")) {
    if (item.is_directory()) {
      EXPECT_NE(rank(item.path().filename().string()), static_cast<long>(order.size()))
          << "src/" << item.path().filename().string() << " is missing from the README's Layout";
    }
  }
  const auto folder_of = [](const std::string& unit) {
    const std::size_t slash = unit.find('/');
    return slash == std::string::npos ? std::string() : unit.substr(0, slash);
  };
  for (const auto& [unit, targets] : IncludeGraph(root / "src")) {
    const std::string from = folder_of(unit);
    if (from.empty()) continue;  // main.cpp stands above every folder
    for (const std::string& target : targets) {
      const std::string to = folder_of(target);
      if (to.empty() || to == from || rank(to) == static_cast<long>(order.size())) continue;
      EXPECT_LT(rank(to), rank(from)) << unit << " includes " << target << ", listed after src/" << from << "/";
    }
  }
}

// A header whose own .cpp includes a unit that includes the header closes a
// cycle, though no file includes itself.
TEST(IncludeCycles, ACycleThroughAHeaderAndItsSourceIsFound) {
  TempDir dir;
  dir.Write("a/one.h", "#pragma once\n#include \"b/two.h\"\n");
  dir.Write("b/two.h", "#pragma once\n");
  dir.Write("b/two.cpp", "#include \"b/two.h\"\n#include <string>\n  # include \"a/one.h\"\n");
  dir.Write("a/three.cpp", "#include \"a/one.h\"\n");
  const std::vector<std::string> cycles = Cycles(IncludeGraph(dir.path()));
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0], "a/one -> b/two -> a/one");
}

}  // namespace
