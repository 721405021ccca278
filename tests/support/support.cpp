#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/recording_frontend.h"
#include "support/temp_dir.h"

bool RecordingFrontEnd::HasLine(const std::string& text) const {
  for (const auto& line : lines) {
    if (line == text) return true;
  }
  return false;
}

std::string RecordingFrontEnd::Joined() const {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/braxolin-test-XXXXXX";
  path_ = std::string(mkdtemp(pattern)) + "/";
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const { WriteFileBytes(path_ + name, bytes); }

std::string TempDir::Read(const std::string& name) const { return ReadFileBytes(path_ + name); }

bool TempDir::Exists(const std::string& name) const { return std::filesystem::exists(path_ + name); }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  const std::filesystem::path target(path);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

