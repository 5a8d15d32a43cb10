#include "support/tool_runner.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/tiff_builder.h"
#include "tiffio.h"

namespace varnex_test {

namespace {
const char kOut[] = ".stdout", kErr[] = ".stderr";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string DirectoryReport(TIFF* tif) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (f == nullptr) return "";
  TIFFPrintDirectory(tif, f, 0);
  fclose(f);
  std::string report(buf, len);
  free(buf);
  return report;
}

size_t CountOf(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

void ToolTest::SetUp() {
  // Reading the tools' files in the test itself should not fill the log with warnings.
  warnings_ = TIFFSetWarningHandler(nullptr);
  char tmpl[] = "/tmp/varnex-tool-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
}

void ToolTest::TearDown() {
  TIFFSetWarningHandler(warnings_);
  if (!dir_.empty()) system(("rm -rf " + ShellQuote(dir_)).c_str());
}

std::string ToolTest::Write(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string p = Path(name);
  EXPECT_TRUE(WriteFile(p, bytes));
  return p;
}

ToolRun ToolTest::Run(const std::string& program, const std::vector<std::string>& args) {
  std::string cmd = ShellQuote(program);
  for (const std::string& a : args) cmd += " " + ShellQuote(a);
  const std::string out = Path(kOut), err = Path(kErr);
  cmd += " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null";
  ToolRun r;
  const int rc = system(cmd.c_str());
  if (rc != -1 && WIFEXITED(rc)) r.status = WEXITSTATUS(rc);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

std::vector<std::string> ToolTest::Listing() const {
  std::vector<std::string> names;
  DIR* d = opendir(dir_.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && n != kOut && n != kErr) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varnex_test
