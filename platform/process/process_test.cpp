/*
 * Checks the process runner against real programs: small shell scripts, yes and git. ProcessTest
 * gives its tests a scratch folder and a Shell() helper. A test adjusts the Command it gets,
 * passes it to Run or RunKeepingOutput, and compares output, exit code, signal and the limit
 * flags. Tests about stopping also measure the elapsed time, because a runner that waited for a 60
 * second sleep would still return in the end. The last test runs no child: it changes this
 * process's own environment and looks at what ChildEnvironment makes of it.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "testing/process/process.h"
#include "testing/required.h"

namespace tessaron::process {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gives a test its own folder, made before the body and removed with all its contents afterwards.
// Files such as pid lists and markers therefore cannot be left over from an earlier test.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/process-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The child sees just the environment listed here, so PATH must be given for sh and the tools in
  // the script to be found. The default limit of ten seconds keeps a hanging script from blocking
  // the test run.
  Command Shell(std::string script, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return Command{.program = "sh",
                   .args = {"-c", std::move(script)},
                   .env = {"PATH=/usr/bin:/bin"},
                   .timeout = timeout};
  }

  // Whether a process of that id still runs (a zombie that its new parent has not reaped yet
  // counts as gone).
  static bool Alive(pid_t pid) { return testing::ProcessRunning(pid); }

  fs::path dir_;
};

TEST_F(ProcessTest, CollectsOutputStatusAndOnlyTheGivenEnvironment) {
  // Neither A nor HOME is set in the child, so the echo gives a bare "|". cat would block on an
  // inherited terminal; with empty input it ends at once and adds nothing. The text sent to
  // standard error must not show up in stdoutText.
  auto out = process::Run(core::Context(), Shell("echo \"$A|$HOME\"; cat; echo err >&2; exit 3"));
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out->stdoutText, "|\n");  // no inherited HOME; standard input is empty at once
  EXPECT_EQ(out->exitCode, 3);
  EXPECT_FALSE(out->truncated);

  Command withEnv = Shell("echo \"$A\"");
  withEnv.env.push_back("A=given");
  EXPECT_EQ(process::Run(core::Context(), withEnv)->stdoutText, "given\n");

  // The shell signals itself. Death by signal still counts as a completed run: the result is ok,
  // exitCode is -1 and the signal number is reported separately.
  auto killed = process::Run(core::Context(), Shell("kill -TERM $$"));
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->exitCode, -1);
  EXPECT_EQ(killed->signal, SIGTERM);
}

TEST_F(ProcessTest, LooksUpOnlyAbsoluteFoldersOfThePath) {
  fs::path tool = dir_ / "tool";
  // WriteFileAtomic answers with an error, so false means the file was written. The two files
  // differ in their mode: 0755 can be executed, 0644 cannot.
  ASSERT_FALSE(core::WriteFileAtomic(tool, "#!/bin/sh\necho tool\n", 0755));
  ASSERT_FALSE(core::WriteFileAtomic(dir_ / "plain", "x", 0644));
  // The double colon leaves an empty entry, which shells traditionally read as the current folder.
  // The lookup has to pass over it and the missing folder and still reach the last entry.
  EXPECT_EQ(*LookPath("tool", "/nonexistent::" + dir_.string()), tool.string());
  EXPECT_TRUE(core::Is(LookPath("plain", dir_.string()).error(), ErrNotFound));
  EXPECT_TRUE(core::Is(LookPath("tool", "").error(), ErrNotFound));

  // A relative entry would let the current folder supply the program.
  char cwd[4096];
  // The working folder belongs to the whole process. It is saved here and restored before the
  // result is checked, so a failed check cannot leave later tests inside a folder that TearDown
  // removes.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  auto relative = LookPath("tool", ".:tool-dir");
  EXPECT_EQ(::chdir(cwd), 0);
  EXPECT_TRUE(core::Is(relative.error(), ErrNotFound));

  Command missing{.program = "no-such-program-here", .env = {"PATH=/usr/bin:/bin"}};
  EXPECT_TRUE(core::Is(process::Run(core::Context(), missing).error(), ErrNotFound));
  // A program given with a slash needs no PATH, so the empty environment is enough: the script
  // names its interpreter by absolute path.
  Command direct{.program = tool.string(), .env = {}};
  EXPECT_EQ(process::Run(core::Context(), direct)->stdoutText, "tool\n");
}

TEST_F(ProcessTest, TimeLimitKillsTheWholeGroup) {
  fs::path pids = dir_ / "pids";
  // The program and a child of its own that both outlive the limit, and keep the pipe open.
  Command cmd = Shell("sleep 60 & echo $! > " + pids.string() + "; echo started; sleep 60",
                      std::chrono::milliseconds(300));
  auto start = Clock::now();
  auto out = process::Run(core::Context(), cmd);
  auto took = Clock::now() - start;
  EXPECT_TRUE(core::Is(out.error(), ErrTimedOut));
  // The lower bound shows that the limit was waited for, not that the run failed early. The upper
  // bound, far below the 60 second sleeps, shows that the surviving child did not hold the call
  // up.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));
  // The script stored the background child's id before its own sleep. stoi stops at the newline
  // that echo added.
  pid_t child = std::stoi(*core::ReadFile(pids));
  // A killed process may take a moment to disappear, so this looks up to 100 times, 10 ms apart:
  // about one second in all before the check below fails.
  for (int i = 0; i < 100 && Alive(child); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Alive(child));
}

TEST_F(ProcessTest, AProgramThatExitsTakesItsLeftoversWith) {
  fs::path pids = dir_ / "pids";
  // The background sleep writes to /dev/null, so it does not hold the output pipe open. The shell
  // itself exits at once with code 0, long before the default limit, so a timeout cannot explain
  // the child's end.
  auto out = process::Run(
      core::Context(), Shell("sleep 60 > /dev/null & echo $! > " + pids.string() + "; echo done"));
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out->stdoutText, "done\n");
  EXPECT_EQ(out->exitCode, 0);
  pid_t child = std::stoi(*core::ReadFile(pids));
  for (int i = 0; i < 100 && Alive(child); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Alive(child));
}

TEST_F(ProcessTest, OutputPastTheLimitIsReadOnAndDropped) {
  // Both streams overflow; the program still writes everything and ends with its own code.
  Command cmd = Shell(
      "head -c 100000 /dev/zero | tr '\\0' o; head -c 20000 /dev/zero | tr '\\0' e >&2; "
      "echo tail; exit 7");
  // Of the 100000 "o" characters the first 1000 are kept, and of the 20000 "e" characters the
  // first 500; "tail" falls past the limit. Exit code 7 with signal 0 proves that the script
  // reached its last command and was not cut off by a closed pipe.
  cmd.maxOutput = 1000;
  cmd.captureStderr = true;
  cmd.maxStderr = 500;
  auto out = process::Run(core::Context(), cmd);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out->exitCode, 7);
  EXPECT_EQ(out->signal, 0);
  EXPECT_EQ(out->stdoutText, std::string(1000, 'o'));
  EXPECT_EQ(out->stderrText, std::string(500, 'e'));
  EXPECT_TRUE(out->truncated);
  EXPECT_TRUE(out->stderrTruncated);

  // Output below the limits must leave both flags unset, so that a flag means lost text.
  Command fits = Shell("echo out; echo err >&2");
  fits.captureStderr = true;
  auto small = process::Run(core::Context(), fits);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->stdoutText, "out\n");
  EXPECT_EQ(small->stderrText, "err\n");
  EXPECT_FALSE(small->truncated || small->stderrTruncated);
}

TEST_F(ProcessTest, StandardErrorIntoStandardOutputKeepsTheOrderAndTheLimit) {
  // Each write waits for the one before, so the order seen is the order written.
  Command cmd = Shell("echo one; echo two >&2; echo three; echo four >&2");
  cmd.stderrToStdout = true;
  cmd.captureStderr = true;  // ignored: nothing goes to a stream of its own
  auto out = process::Run(core::Context(), cmd);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out->stdoutText, "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(out->stderrText, "");

  Command big = Shell("head -c 3000 /dev/zero | tr '\\0' e >&2; echo tail; exit 4");
  // Redirected error text counts against maxOutput: 3000 "e" characters arrive by way of standard
  // error, 1000 stay, and the later "tail" is dropped.
  big.stderrToStdout = true;
  big.maxOutput = 1000;
  auto cut = process::Run(core::Context(), big);
  ASSERT_TRUE(cut.ok()) << cut.error().text();
  EXPECT_EQ(cut->exitCode, 4);
  EXPECT_EQ(cut->stdoutText, std::string(1000, 'e'));
  EXPECT_TRUE(cut->truncated);
}

TEST_F(ProcessTest, RunsInTheGivenFolder) {
  fs::path sub = dir_ / "sub";
  fs::create_directories(sub);
  // The script prints its working folder, so running it by a relative path checks both where the
  // program was found and where it runs.
  ASSERT_FALSE(core::WriteFileAtomic(sub / "tool", "#!/bin/sh\npwd\n", 0755));
  ASSERT_FALSE(core::WriteFileAtomic(dir_ / "file", "x", 0644));

  Command pwd = Shell("pwd");
  pwd.dir = sub.string();
  EXPECT_EQ(process::Run(core::Context(), pwd)->stdoutText, sub.string() + "\n");
  // A relative program path is the folder's, as the child sees it.
  Command relative{.program = "./tool", .env = {"PATH=/usr/bin:/bin"}, .dir = sub.string()};
  EXPECT_EQ(process::Run(core::Context(), relative)->stdoutText, sub.string() + "\n");

  // One path does not exist, the other is a regular file. Both must fail the run with an error
  // that names the path, instead of running the script in some other folder.
  for (const fs::path& bad : {dir_ / "missing", dir_ / "file"}) {
    Command cmd = Shell("echo ran");
    cmd.dir = bad.string();
    auto out = process::Run(core::Context(), cmd);
    ASSERT_FALSE(out.ok()) << bad;
    EXPECT_NE(out.error().text().find(bad.string()), std::string::npos) << out.error().text();
  }
}

TEST_F(ProcessTest, KeepingOutputAnswersAStoppedRunWithWhatItPrinted) {
  Command cmd = Shell("echo partial; echo err >&2; sleep 60", std::chrono::milliseconds(300));
  cmd.captureStderr = true;
  auto start = Clock::now();
  auto out = process::RunKeepingOutput(core::Context(), cmd);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(out.ok()) << out.error().text();
  // Unlike Run, which answers a timeout with an error, this call returns an ok result and puts the
  // reason in stopped. Signal and both texts are filled in beside it.
  EXPECT_TRUE(core::Is(out->stopped, ErrTimedOut));
  EXPECT_EQ(out->signal, SIGKILL);
  EXPECT_EQ(out->stdoutText, "partial\n");
  EXPECT_EQ(out->stderrText, "err\n");

  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  // Cancels from a second thread while the main one is blocked in the run. The delay of 100 ms
  // gives the script time to print "before".
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  auto cut = process::RunKeepingOutput(ctx, Shell("echo before; sleep 60"));
  // Joined ahead of the assertions: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole process.
  canceller.join();
  ASSERT_TRUE(cut.ok());
  EXPECT_TRUE(core::Is(cut->stopped, core::ErrCanceled));
  EXPECT_EQ(cut->stdoutText, "before\n");

  // A run that ends by itself leaves stopped empty. A program that cannot be found remains an
  // error of the call, since there is no output to keep.
  auto done = process::RunKeepingOutput(core::Context(), Shell("echo whole"));
  ASSERT_TRUE(done.ok());
  EXPECT_FALSE(done->stopped);
  EXPECT_EQ(done->exitCode, 0);
  EXPECT_TRUE(
      core::Is(process::RunKeepingOutput(core::Context(), Command{.program = "no-such"}).error(),
               ErrNotFound));
}

TEST_F(ProcessTest, AskedToStopAtTheLimitClosesThePipe) {
  // yes prints without end, so the run can finish only through the output limit or the 20 second
  // timeout.
  Command cmd{.program = "yes", .env = {"PATH=/usr/bin:/bin"}, .timeout = std::chrono::seconds(20)};
  cmd.maxOutput = 1000;
  cmd.stopAtLimit = true;
  auto start = Clock::now();
  auto out = process::Run(core::Context(), cmd);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_TRUE(out->truncated);
  EXPECT_EQ(out->stdoutText.size(), 1000u);
  // SIGPIPE is what a writer gets once the reading end is closed. Seeing it here, and not SIGKILL,
  // tells the two ways of stopping apart.
  EXPECT_EQ(out->signal, SIGPIPE);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ProcessTest, ContextEndStopsTheRun) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  auto start = Clock::now();
  auto out = process::Run(ctx, Shell("sleep 60"));
  canceller.join();
  EXPECT_TRUE(core::Is(out.error(), core::ErrCanceled));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  // The context has already ended, so even a command that would succeed at once must be answered
  // with the cancellation.
  EXPECT_TRUE(core::Is(process::Run(ctx, Shell("true")).error(), core::ErrCanceled));
}

// A repository whose configuration names programs for status, log and the pager, and a base
// environment that would point git elsewhere: the guarded git starts none of them.
TEST_F(ProcessTest, GuardedGitStartsNoProgramTheRepositoryNames) {
  if (!LookPath("git", "/usr/bin:/bin").ok()) TESSARON_SKIP_UNLESS_CI("git is not installed");
  // The marker file is the witness: the programs named in the repository's configuration create
  // it, so its existence tells whether one of them ran.
  fs::path repo = dir_ / "repo", marker = dir_ / "ran";
  fs::create_directories(repo);
  // GIT_DIR names a folder that is not created. If it reached git, the status below could not
  // succeed with the file listed.
  const std::vector<std::string> base = {"PATH=/usr/bin:/bin", "HOME=" + dir_.string(),
                                         "GIT_DIR=" + (dir_ / "elsewhere").string()};
  auto git = [&](std::vector<std::string> args, std::vector<std::string> env) {
    args.insert(args.begin(), {"-C", repo.string()});
    return process::Run(core::Context(), Command{.program = "git",
                                                 .args = std::move(args),
                                                 .env = std::move(env),
                                                 .timeout = std::chrono::seconds(20),
                                                 .captureStderr = true});
  };
  // For setting up and for the final comparison: no system configuration, and a HOME inside the
  // scratch folder, so the settings of the machine's user play no part.
  const std::vector<std::string> plain = {"PATH=/usr/bin:/bin", "HOME=" + dir_.string(),
                                          "GIT_CONFIG_NOSYSTEM=1"};
  // Arguments that git appends to the command land on true, which ignores them and exits with 0.
  // Without it they would become further file names for touch.
  std::string touch = "touch " + marker.string() + "; true";
  ASSERT_EQ(git({"init", "-q"}, plain)->exitCode, 0);
  ASSERT_EQ(git({"config", "core.fsmonitor", touch}, plain)->exitCode, 0);
  ASSERT_EQ(git({"config", "core.pager", touch}, plain)->exitCode, 0);
  ASSERT_FALSE(core::WriteFileAtomic(repo / "a.txt", "a\n", 0644));

  auto status = git({"status", "--porcelain"}, GitGuardedEnvironment(base));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->exitCode, 0) << status->stderrText;
  EXPECT_EQ(status->stdoutText, "?? a.txt\n");
  EXPECT_FALSE(fs::exists(marker));
  // Here failure is the expected result: reading the refs of a repository by its path on disk must
  // be refused in the guarded environment.
  auto fetch = git({"ls-remote", repo.string()}, GitGuardedEnvironment(base));
  ASSERT_TRUE(fetch.ok());
  EXPECT_NE(fetch->exitCode, 0);

  // A signed commit shown with its signature: the verifier is the standard one, not the
  // program the repository names.
  ASSERT_FALSE(core::WriteFileAtomic(dir_ / "commit",
                                     "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                                     "author A <a@example.com> 0 +0000\n"
                                     "committer A <a@example.com> 0 +0000\n"
                                     "gpgsig -----BEGIN PGP SIGNATURE-----\n"
                                     " \n"
                                     " -----END PGP SIGNATURE-----\n\n"
                                     "signed\n",
                                     0644));
  ASSERT_FALSE(
      core::WriteFileAtomic(dir_ / "signer", "#!/bin/sh\ntouch " + marker.string() + "\n", 0755));
  ASSERT_EQ(git({"config", "gpg.program", (dir_ / "signer").string()}, plain)->exitCode, 0);
  // Stores the handwritten commit as an object and prints its id. No branch points to it, so the
  // log below is given the id, trimmed of its newline.
  auto made = git({"hash-object", "-t", "commit", "-w", (dir_ / "commit").string()}, plain);
  ASSERT_EQ(made->exitCode, 0) << made->stderrText;
  std::string commit(core::TrimSpace(made->stdoutText));
  auto shown =
      git({"log", "--show-signature", "--format=%G? %s", commit}, GitGuardedEnvironment(base));
  ASSERT_TRUE(shown.ok());
  EXPECT_NE(shown->stdoutText.find("signed"), std::string::npos) << shown->stderrText;
  EXPECT_FALSE(fs::exists(marker));

  // The same status unguarded runs the hook: the repository above does name a program.
  ASSERT_TRUE(git({"status"}, plain).ok());
  // Proves that the absent marker above meant something. This has to come last, because the marker
  // stays once it is made.
  EXPECT_TRUE(fs::exists(marker));
}

// The program's own environment here holds a credential of each kind, a variable its
// configuration file set and two of the user's own; the table adds entries on top.
TEST(ChildEnvironmentTest, WithholdsTheProgramsCredentialsAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> own = {
      {"TESSARON_INFERENCE_TOKEN", "t1"},
      {"GITHUB_TOKEN", "t2"},
      {"GH_TOKEN", "t3"},
      {"SLACK_BOT_TOKEN", "t4"},
      {"SLACK_FEEDBACK_WEBHOOK", "t5"},
      {"OPENAI_API_KEY", "t6"},
      {"ANTHROPIC_API_KEY", "t6"},
      {"GEMINI_API_KEY", "t6"},
      {"OPENROUTER_API_KEY", "t6"},
      {"FIREFLIES_API_KEY", "t6"},
      {"GMAIL_ACCESS_TOKEN_A", "t7"},
      {"GMAIL_ACCESS_TOKEN_B", "t7"},
      {"M365_ACCESS_TOKEN", "t8"},
      {"OUTLOOK_ACCESS_TOKEN", "t8"},
      {"FROM_DOT_ENV", "t9"},
      {"CHILDENV_USER", "kept"},
      {"childenv_user", "lower"},
  };
  // ChildEnvironment starts from this process's environment, so the variables are really set here
  // and removed at the end, where other tests in the same program could see them.
  for (const auto& [name, value] : own) ::setenv(name.c_str(), value.c_str(), 1);
  // The name does not look like a credential; this call is what causes the variable to be
  // withheld.
  RecordProgramVariable("FROM_DOT_ENV");

  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::vector<std::string> want;  // the entries of interest, in order
  };
  // In the second case "kept" gives way to "first" and then "second", while the entry stays ahead
  // of childenv_user. In the fourth, a name ends at the first "=", so CHILDENV_NEW has the value
  // "a=b", and an empty value is still an entry.
  const std::vector<Case> cases = {
      {"nothing added", {}, {"CHILDENV_USER=kept", "childenv_user=lower"}},
      {"a later entry replaces an earlier one of exactly its name, in its place",
       {"CHILDENV_USER=first", "CHILDENV_USER=second"},
       {"CHILDENV_USER=second", "childenv_user=lower"}},
      {"another letter case is another name",
       {"Childenv_User=mixed"},
       {"CHILDENV_USER=kept", "childenv_user=lower", "Childenv_User=mixed"}},
      {"entries without a name or without \"=\" are dropped",
       {"=x", "x", "CHILDENV_NEW=a=b", "CHILDENV_EMPTY="},
       {"CHILDENV_USER=kept", "childenv_user=lower", "CHILDENV_NEW=a=b", "CHILDENV_EMPTY="}},
      {"the caller may hand over a credential of its own",
       {"GITHUB_TOKEN=for-git"},
       {"CHILDENV_USER=kept", "childenv_user=lower", "GITHUB_TOKEN=for-git"}},
  };
  for (const auto& c : cases) {
    // Limits the comparison to names this test put in play, as the machine's other variables are
    // unknown. The withheld credentials are among them, so one that slipped through would appear
    // in seen and break the match.
    std::set<std::string> names;
    for (const auto& [name, value] : own) names.insert(name);
    for (const auto& e : c.extra) names.insert(e.substr(0, e.find('=')));
    std::vector<std::string> seen;
    // PATH is filtered out of seen, so it is tracked apart: an ordinary inherited variable has to
    // survive.
    bool path = false;
    for (const auto& e : ChildEnvironment(c.extra)) {
      if (names.contains(e.substr(0, e.find('=')))) seen.push_back(e);
      path = path || e.starts_with("PATH=");
    }
    EXPECT_EQ(seen, c.want) << c.name;
    EXPECT_TRUE(path) << c.name;
  }
  for (const auto& [name, value] : own) ::unsetenv(name.c_str());
}

}  // namespace
}  // namespace tessaron::process
