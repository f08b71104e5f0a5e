// The command line as a lab's script meets it: --help, --version and a usage error answer at once
// on a machine without a display, and never open one.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

struct AppRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the app with `arguments`, no DISPLAY and no platform chosen (a run that tried to open a
// window would fail), or on the offscreen platform.
AppRun run_app(const std::vector<std::string>& arguments, bool offscreen = false) {
  char dir[] = "/tmp/corvane-cli-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string out_path = std::string(dir) + "/out", err_path = std::string(dir) + "/err";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    if (offscreen) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      // The user's remembered settings are neither read nor written.
      setenv("XDG_CONFIG_HOME", dir, 1);
    }
    std::vector<char*> argv = {const_cast<char*>("corvane-eeg")};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(CORVANE_APP_PATH, argv.data());
    _exit(127);
  }
  AppRun run;
  waitpid(pid, &run.status, 0);
  run.out = read_text(out_path);
  run.err = read_text(err_path);
  std::filesystem::remove_all(dir);
  return run;
}

TEST(CommandLineRun, HelpVersionAndUsageErrorsNeedNoDisplay) {
  const AppRun help = run_app({"--help"});
  ASSERT_TRUE(WIFEXITED(help.status));
  EXPECT_EQ(WEXITSTATUS(help.status), 0) << help.err;
  EXPECT_EQ(help.out.rfind("Usage: corvane-eeg [options] [FILE]", 0), 0u) << help.out;

  const AppRun version = run_app({"--version"});
  ASSERT_TRUE(WIFEXITED(version.status));
  EXPECT_EQ(WEXITSTATUS(version.status), 0) << version.err;
  EXPECT_EQ(version.out, "corvane-eeg 0.1.0\n");

  const AppRun bad = run_app({"--mode", "cyton4"});
  ASSERT_TRUE(WIFEXITED(bad.status));
  EXPECT_EQ(WEXITSTATUS(bad.status), 2);
  EXPECT_EQ(bad.err,
            "corvane-eeg: --mode must be cyton8 or daisy16, not 'cyton4' (see corvane-eeg "
            "--help)\n");
  EXPECT_EQ(bad.out, "");
}

// A settings file named on the command line is read as "Load Settings…" reads it; one that is
// refused ends the run before the window shows, with the refusal on the console.
TEST(CommandLineRun, ARefusedSettingsFileEndsTheRunWithStatusTwo) {
  char dir[] = "/tmp/corvane-cli-settings-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string big = std::string(dir) + "/big.json";
  std::ofstream(big) << std::string(2 * 1000 * 1000, ' ');
  const AppRun run = run_app({"--settings", big}, true);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 2) << run.out << run.err;
  EXPECT_NE(run.out.find("Settings not loaded: big.json is 2.0 MB, larger than a settings file can "
                         "be. No setting was changed."),
            std::string::npos)
      << run.out;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane
