// Runs the command-line tools as programs for their tests: a scratch folder per
// test, the exit status, standard output and standard error of each run.
#ifndef VARNEX_TEST_SUPPORT_TOOL_RUNNER_H
#define VARNEX_TEST_SUPPORT_TOOL_RUNNER_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tiffio.h"

namespace varnex_test {

struct ToolRun {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// The file's bytes as a string ("" when it cannot be read).
std::string Slurp(const std::string& path);
// `s` quoted for the shell.
std::string ShellQuote(const std::string& s);
// The report of the current directory, as TIFFPrintDirectory prints it.
std::string DirectoryReport(TIFF* tif);
// How often `what` occurs in `s`.
size_t CountOf(const std::string& s, const std::string& what);

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes);
  // Runs `program` with `args`, standard input from /dev/null.
  ToolRun Run(const std::string& program, const std::vector<std::string>& args);
  // The same with standard error on a pseudo-terminal, as when run by hand.
  ToolRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args);
  // The names in the scratch folder, sorted, without the captured output files.
  std::vector<std::string> Listing() const;

  std::string dir_;

 private:
  TIFFErrorHandler warnings_ = nullptr;
};

}  // namespace varnex_test

#endif  // VARNEX_TEST_SUPPORT_TOOL_RUNNER_H
