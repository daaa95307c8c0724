#include "remote/remote.h"

#include "../../main/slots/tests/stand_ins.h"
#include "../../main/slots/tests/temp_folder.h"
#include "slots/os_text.h"

#include <kovra/build_settings.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kovra::testing::StandIns;
using nlohmann::json;

constexpr const char* remote_panel = "https://www.kovra.test/app/remote-desktop?standalone=1";
constexpr const char* themes_panel = "https://www.kovra.test/app/themes?standalone=1&sv=1.1.0.9";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A private folder for stand-in engines, and systemctl and pkexec stand-ins first on PATH. The
// shell itself runs with an APPDIR of its own, as it does inside an AppImage.
class Remote : public kovra::testing::TempFolderTest {
 protected:
  Remote() : TempFolderTest("remote-test", Env::none) {}
  void SetUp() override {
    TempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    ::setenv("APPDIR", "/inherited/appdir", 1);
    stand_ins_.add("systemctl");
    pkexec(0);
  }
  void TearDown() override {
    ::unsetenv("APPDIR");
    TempFolderTest::TearDown();
  }

  void pkexec(int exit_code) {
    stand_ins_.add("pkexec", exit_code, "printf '%s' \"${APPDIR-unset}\" > '" + (root_ / "pkexec.appdir").native() + "'");
  }

  // An engine at `folder`/kovraremotedesktop that prints `output`, writes a few lines to standard
  // error, and records its arguments, its APPDIR and whether its standard input was empty.
  fs::path engine_at(const fs::path& folder, const std::string& output = "", int exit_code = 0) {
    fs::create_directories(folder);
    std::ofstream(folder / "out", std::ios::binary) << output;
    auto path = folder / "kovraremotedesktop";
    auto q = [&](const char* name) { return "'" + (folder / name).native() + "'"; };
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << q("args") << "\n"
                        << "printf '%s' \"${APPDIR-unset}\" > " << q("appdir") << "\n"
                        << "if read line; then echo open > " << q("stdin") << "; else echo empty > " << q("stdin")
                        << "; fi\n"
                        << "echo 'engine: starting' >&2\n"
                        << "/bin/cat " << q("out") << "\n"
                        << "exit " << exit_code << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  fs::path engine(const std::string& output = "", int exit_code = 0) {
    return engine_at(root_ / "opt", output, exit_code);
  }

  // Candidates: the folder beside a program in root_/bin, then root_/opt.
  std::vector<fs::path> candidates() const {
    return kovra::rd_engine_candidates(root_ / "bin" / "kovra", {root_ / "opt" / "kovraremotedesktop"});
  }
  kovra::RdPlaces places(const char* panel = remote_panel) const { return {panel, candidates()}; }

  StandIns stand_ins_;
};

TEST_F(Remote, OnlyTheRemoteDesktopPanelPassesTheBuildTest) {
  EXPECT_TRUE(kovra::rd_panel_guard("https://www.kovra.ir/app/remote-desktop?standalone=1"));
  EXPECT_TRUE(kovra::rd_panel_guard("https://www.kovra.ir/app/remote-desktop"));
  EXPECT_TRUE(kovra::rd_panel_guard("https://www.kovra.ir/x/app/remote-desktops"));
  EXPECT_FALSE(kovra::rd_panel_guard(themes_panel));
  EXPECT_FALSE(kovra::rd_panel_guard("https://www.kovra.ir/app/Remote-Desktop"));
  EXPECT_FALSE(kovra::rd_panel_guard("https://www.kovra.ir/app/remote_desktop"));
  EXPECT_FALSE(kovra::rd_panel_guard("https://www.kovra.ir/apps/remote-desktop"));

  // This build serves the themes panel.
  auto built_in = kovra::built_in_rd_places();
  EXPECT_EQ(built_in.panel_address, std::string(kovra::settings::platform_origin) +
                                        std::string(kovra::settings::panel_path));
  EXPECT_FALSE(kovra::rd_panel_guard(built_in.panel_address));
}

TEST_F(Remote, EveryCommandRefusesOutsideTheRemoteDesktopBuildAndRunsNothing) {
  auto engine_path = engine(R"({"service":true,"id":"1"})");
  const std::string refused = "not the remote-desktop app";
  auto themes = places(themes_panel);
  EXPECT_EQ(kovra::rd_start(themes).error(), refused);
  EXPECT_EQ(kovra::rd_set_password(themes, "good-password").error(), refused);
  EXPECT_EQ(kovra::rd_set_password(themes, "bad").error(), refused);  // the build test comes first
  EXPECT_EQ(kovra::rd_new_password(themes).error(), refused);
  EXPECT_EQ(kovra::rd_info(themes).error(), refused);

  auto built_in = kovra::built_in_rd_places();
  EXPECT_EQ(kovra::rd_start(built_in).error(), refused);
  EXPECT_EQ(kovra::rd_set_password(built_in, "good-password").error(), refused);
  EXPECT_EQ(kovra::rd_new_password(built_in).error(), refused);
  EXPECT_EQ(kovra::rd_info(built_in).error(), refused);

  EXPECT_TRUE(stand_ins_.calls("systemctl").empty());
  EXPECT_TRUE(stand_ins_.calls("pkexec").empty());
  EXPECT_FALSE(fs::exists(engine_path.parent_path() / "args"));
}

TEST_F(Remote, PasswordRules) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string password;
    bool ok;
  } cases[] = {
      {"1234567", false},                  // 7 characters
      {"12345678", true},                  // 8 ASCII characters
      {repeat("\u00e9", 8), true},         // 8 characters, 16 bytes
      {repeat("\u00e9", 7), false},        // 14 bytes, but 7 characters
      {repeat("a", 128), true},            // 128 bytes
      {repeat("a", 129), false},           // 129 bytes
      {repeat("\u20ac", 42), true},        // 126 bytes
      {repeat("\u20ac", 43), false},       // 43 characters, 129 bytes
      {repeat("\U0001F600", 8), true},     // 8 characters, 32 bytes
      {"pass'word", false},
      {"pass\"word", false},
      {"'12345678'", false},
      {"pass\u2019word", true},            // a typographic apostrophe is no quote
      {std::string("ab\0cdefghij", 11), false},  // an argument would end at the NUL
      {"", false},
  };
  auto engine_path = engine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(kovra::rd_password_ok(c.password), c.ok);
    auto before = stand_ins_.calls("pkexec").size();
    auto result = kovra::rd_set_password(places(), c.password);
    if (c.ok) {
      ASSERT_TRUE(result) << result.error();
      auto calls = stand_ins_.calls("pkexec");
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back(), (std::vector<std::string>{engine_path.native(), "--password", c.password}));
    } else {
      EXPECT_EQ(result.error(), "bad password");
      EXPECT_EQ(stand_ins_.calls("pkexec").size(), before);
    }
  }
}

TEST_F(Remote, BadPasswordIsRefusedBeforeTheEngineIsLookedFor) {
  EXPECT_EQ(kovra::rd_set_password(places(), "short").error(), "bad password");
  EXPECT_EQ(kovra::rd_set_password(places(), "long enough").error(), "engine not installed");
  EXPECT_EQ(kovra::engine_not_installed_error(), "engine not installed");
  EXPECT_TRUE(stand_ins_.calls("pkexec").empty());
}

TEST_F(Remote, SetPasswordGoesThroughPkexecWithTheShellsOwnEnvironment) {
  auto engine_path = engine();
  pkexec(126);  // refused authorisation: still no error
  ASSERT_TRUE(kovra::rd_set_password(places(), "long enough"));
  EXPECT_EQ(stand_ins_.calls("pkexec"),
            (std::vector<std::vector<std::string>>{{engine_path.native(), "--password", "long enough"}}));
  EXPECT_EQ(read_file(root_ / "pkexec.appdir"), "/inherited/appdir");
  EXPECT_FALSE(fs::exists(engine_path.parent_path() / "args"));  // only pkexec runs it

  StandIns bare(false);  // no pkexec on PATH
  EXPECT_EQ(kovra::rd_set_password(places(), "long enough").error(), kovra::os_error_text(ENOENT));
}

TEST_F(Remote, StartRunsTheUserUnitWhateverItsExitStatus) {
  // No engine is needed.
  stand_ins_.add("systemctl", 5);
  ASSERT_TRUE(kovra::rd_start(places()));
  EXPECT_EQ(stand_ins_.calls("systemctl"),
            (std::vector<std::vector<std::string>>{{"--user", "start", "kovra-remote-desktop.service"}}));

  StandIns bare(false);
  EXPECT_EQ(kovra::rd_start(places()).error(), kovra::os_error_text(ENOENT));
}

TEST_F(Remote, EngineCandidatesInOrder) {
  auto opt = root_ / "opt" / "kovraremotedesktop";
  EXPECT_EQ(kovra::rd_engine_candidates(fs::path("/a/b/kovra"), {opt}),
            (std::vector<fs::path>{"/a/b/engine/kovraremotedesktop", opt}));
  EXPECT_EQ(kovra::rd_engine_candidates(fs::path("kovra"), {opt}), (std::vector<fs::path>{opt}));
  EXPECT_EQ(kovra::rd_engine_candidates(std::nullopt, {opt}), (std::vector<fs::path>{opt}));

  auto self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(kovra::built_in_rd_places().engine_candidates,
            (std::vector<fs::path>{self.parent_path() / "engine" / "kovraremotedesktop",
                                   "/opt/kovra-remote-desktop/kovraremotedesktop", "/usr/bin/kovraremotedesktop"}));
}

TEST_F(Remote, FirstRegularFileAmongTheCandidatesIsTheEngine) {
  auto beside = root_ / "bin" / "engine" / "kovraremotedesktop";
  auto opt = root_ / "opt" / "kovraremotedesktop";
  EXPECT_EQ(kovra::find_rd_engine(candidates()), std::nullopt);

  engine_at(root_ / "opt");
  EXPECT_EQ(kovra::find_rd_engine(candidates()), opt);

  // A folder bearing the engine's name is skipped.
  fs::create_directories(beside);
  EXPECT_EQ(kovra::find_rd_engine(candidates()), opt);
  fs::remove(beside);

  // A dangling link is skipped, a link to a file is followed.
  fs::create_symlink(root_ / "nowhere", beside);
  EXPECT_EQ(kovra::find_rd_engine(candidates()), opt);
  fs::remove(beside);
  std::ofstream(root_ / "elsewhere") << "#!/bin/sh\n";
  fs::create_symlink(root_ / "elsewhere", beside);
  EXPECT_EQ(kovra::find_rd_engine(candidates()), beside);
  fs::remove(beside);

  // The engine next to the program wins, executable or not.
  std::ofstream(beside) << "not even a program";
  EXPECT_EQ(kovra::find_rd_engine(candidates()), beside);
}

TEST_F(Remote, EngineRunGetsOnlyItsFlagItsFolderAsAppdirAndNoInput) {
  auto engine_path = engine(" \u3000\tfirst line\nsecond line\r\n\u00a0\n", 3);
  auto output = kovra::run_rd_engine(engine_path, "--kovra-info");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output.value(), "first line\nsecond line");  // trimmed, standard error dropped
  auto folder = engine_path.parent_path();
  EXPECT_EQ(lines_of(folder / "args"), (std::vector<std::string>{"--kovra-info"}));
  EXPECT_EQ(read_file(folder / "appdir"), folder.native());
  EXPECT_EQ(read_file(folder / "stdin"), "empty\n");
  EXPECT_STREQ(std::getenv("APPDIR"), "/inherited/appdir");  // the shell's own is untouched

  ::unsetenv("APPDIR");
  ASSERT_TRUE(kovra::run_rd_engine(engine_path, "--kovra-info"));
  EXPECT_EQ(read_file(folder / "appdir"), folder.native());
}

TEST_F(Remote, EngineRunReadsLargeOutputOnBothStreams) {
  auto folder = root_ / "opt";
  fs::create_directories(folder);
  auto path = folder / "kovraremotedesktop";
  // Far more than a pipe holds, on standard error first, so that reading one stream alone stalls.
  std::ofstream(path) << "#!/bin/sh\n"
                         "/usr/bin/head -c 1000000 /dev/zero | /usr/bin/tr '\\0' e >&2\n"
                         "/usr/bin/head -c 1000000 /dev/zero | /usr/bin/tr '\\0' o\n"
                         "/usr/bin/head -c 1000000 /dev/zero | /usr/bin/tr '\\0' e >&2\n";
  ::chmod(path.c_str(), 0755);
  auto output = kovra::run_rd_engine(path, "--kovra-info");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output.value(), std::string(1000000, 'o'));
}

TEST_F(Remote, EngineRunMakesOutputValidUtf8) {
  auto output = kovra::run_rd_engine(engine("a\xff" "b\xe2\x82"), "--kovra-info");
  ASSERT_TRUE(output);
  EXPECT_EQ(output.value(), "a\uFFFDb\uFFFD");
}

TEST_F(Remote, EngineThatCannotStartAnswersTheSystemsText) {
  auto path = root_ / "opt" / "kovraremotedesktop";
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";  // a regular file without execute permission
  EXPECT_EQ(kovra::run_rd_engine(path, "--kovra-info").error(), kovra::os_error_text(EACCES));
  EXPECT_EQ(kovra::rd_new_password(places()).error(), kovra::os_error_text(EACCES));
  EXPECT_EQ(kovra::rd_info(places()).error(), kovra::os_error_text(EACCES));
  EXPECT_EQ(kovra::run_rd_engine(root_ / "missing", "--kovra-info").error(), kovra::os_error_text(ENOENT));
}

TEST_F(Remote, NewPasswordAnswersNullWhateverTheEnginePrintsOrExits) {
  EXPECT_EQ(kovra::rd_new_password(places()).error(), "engine not installed");
  auto engine_path = engine("new password: hunter22\n{\"x\":1}", 1);
  EXPECT_TRUE(kovra::rd_new_password(places()));
  EXPECT_EQ(lines_of(engine_path.parent_path() / "args"), (std::vector<std::string>{"--kovra-new-password"}));
}

TEST_F(Remote, InfoWithoutAnEngine) {
  auto status = kovra::rd_info(places());
  ASSERT_TRUE(status);
  EXPECT_EQ(status.value().dump(), R"({"installed":false})");
}

TEST_F(Remote, InfoReadsTheFirstObjectLineOfTheEnginesOutput) {
  struct Case {
    const char* name;
    std::string output;
    int exit_code;
    const char* status;  // as the page gets it, keys in byte order
  } cases[] = {
      {"log lines, then a running service", "engine 1.2 starting\nlistening\n{\"version\":\"1.2\",\"service\":true,\"id\":\"123 456 789\"}\n", 0,
       R"({"id":"123 456 789","installed":true,"service":true,"version":"1.2"})"},
      {"service false", R"({"service":false,"id":"7"})", 0, R"({"id":null,"installed":true,"service":false})"},
      {"service absent", R"({"id":"7"})", 0, R"({"id":null,"installed":true})"},
      {"service the string true", R"({"service":"true","id":"7"})", 0,
       R"({"id":null,"installed":true,"service":"true"})"},
      {"service one", R"({"service":1,"id":"7"})", 0, R"({"id":null,"installed":true,"service":1})"},
      {"engine says not installed", R"({"installed":false,"service":true,"id":"7"})", 0,
       R"({"id":"7","installed":true,"service":true})"},
      {"nothing printed", "", 0, R"({"id":null,"installed":true})"},
      {"no object line", "hello\n[1,2]\nx {\"id\":\"7\"}\n", 0, R"({"id":null,"installed":true})"},
      {"malformed first object line, valid later one", "{\"service\":true,\n{\"service\":true,\"id\":\"7\"}\n", 0,
       R"({"id":null,"installed":true})"},
      {"text after the object", R"({"service":true,"id":"7"} done)", 0, R"({"id":null,"installed":true})"},
      {"carriage returns and indentation", "log\r\n \t{\"service\":true,\"id\":\"7\"}\r\nlog\r\n", 0,
       R"({"id":"7","installed":true,"service":true})"},
      {"failure exit status after printing", "{\"service\":true,\"id\":\"7\"}\n", 2,
       R"({"id":"7","installed":true,"service":true})"},
      {"invalid UTF-8 in a value", "{\"service\":true,\"id\":\"\xff\"}", 0,
       "{\"id\":\"\xef\xbf\xbd\",\"installed\":true,\"service\":true}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine_path = engine(c.output, c.exit_code);
    auto status = kovra::rd_info(places());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status.value().dump(), c.status);
    EXPECT_EQ(lines_of(engine_path.parent_path() / "args"), (std::vector<std::string>{"--kovra-info"}));
  }
}

}  // namespace
