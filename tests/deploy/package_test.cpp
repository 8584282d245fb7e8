// The Debian package of the release build (deploy/debian/, made by `cmake --workflow --preset
// package`; scripts/test makes it before the tests): its control fields and its files as dpkg-deb
// reads them, its maintainer scripts run on a scratch root, and its executable serving a survey
// link from its own working directory against the sandbox org.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/temp_dir.hpp"

namespace deploytest {
namespace {

namespace fs = std::filesystem;

const std::string kDeb = SURVEY_DEB;
const std::string kProgram = "/usr/bin/kandomire-survey";
const std::string kShare = "/usr/share/kandomire-survey";
const std::string kUnit = "/usr/lib/systemd/system/kandomire-survey.service";
const std::string kSample = kShare + "/survey.env.example";
const std::string kSettingsDir = "/etc/kandomire-survey";
const std::string kSettings = kSettingsDir + "/survey.env";
const std::string kGuide = "/usr/share/doc/kandomire-survey/OPERATIONS.md";
const std::string kStateDir = "/var/lib/kandomire-survey";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome Command(const std::string& program, std::vector<std::string> args,
                std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}},
                const std::string& dir = {}) {
  testsupport::Process process({program, std::move(args), std::move(env), false, dir});
  if (!process.Started()) return {-1, "", process.Error()};
  std::optional<int> status = process.WaitFor(std::chrono::seconds(60));
  if (!status) process.Kill();
  return {status.value_or(-1), process.Stdout(), process.Stderr()};
}

// The package's files extracted under a scratch root, as dpkg would lay them out.
class Extracted {
 public:
  Extracted() {
    Outcome x = Command("dpkg-deb", {"-x", kDeb, root_.Path()});
    EXPECT_EQ(x.status, 0) << x.err;
  }
  std::string operator/(const std::string& path) const { return root_.Path() + path; }
  const std::string& Root() const { return root_.Path(); }

 private:
  testsupport::TempDir root_{"deb-root"};
};

class DebianPackage : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kDeb)) << "no package at " << kDeb
                                  << ": make it with `cmake --workflow --preset package` "
                                     "(scripts/test does before the tests)";
  }
};

// "Depends: libc6 (>= 2.34), libcurl4 (>= 7.16.2), adduser" gives {libc6, libcurl4, adduser};
// each alternative of "a | b" counts.
std::set<std::string> PackageNames(const std::string& field) {
  std::set<std::string> names;
  static const std::regex name(R"((?:^|[,|])\s*([a-z0-9][a-z0-9+.-]+))");
  for (auto it = std::sregex_iterator(field.begin(), field.end(), name);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

std::map<std::string, std::string> ControlFields() {
  Outcome info = Command("dpkg-deb", {"--field", kDeb});
  EXPECT_EQ(info.status, 0) << info.err;
  std::map<std::string, std::string> fields;
  std::string last;
  for (const std::string& line : Lines(info.out)) {
    if (!line.empty() && line[0] == ' ' && !last.empty()) {
      fields[last] += "\n" + line;
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    last = line.substr(0, colon);
    fields[last] = line.substr(std::min(line.size(), colon + 2));
  }
  return fields;
}

// The shared libraries that `program` names (readelf -d: NEEDED).
std::vector<std::string> NeededLibraries(const std::string& program) {
  Outcome elf = Command("readelf", {"-d", program});
  EXPECT_EQ(elf.status, 0) << elf.err;
  std::vector<std::string> needed;
  static const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  for (auto it = std::sregex_iterator(elf.out.begin(), elf.out.end(), entry);
       it != std::sregex_iterator(); ++it)
    needed.push_back((*it)[1]);
  return needed;
}

// The installed packages that hold a file named `soname`, as dpkg knows them.
std::set<std::string> Owners(const std::string& soname) {
  Outcome search = Command("dpkg-query", {"-S", "*/" + soname});
  std::set<std::string> owners;
  for (const std::string& line : Lines(search.out)) {
    std::size_t end = line.find(": ");
    if (end == std::string::npos || line.starts_with("diversion")) continue;
    std::istringstream packages(line.substr(0, end));
    for (std::string package; std::getline(packages, package, ',');) {
      package.erase(0, package.find_first_not_of(' '));
      owners.insert(package.substr(0, package.find(':')));
    }
  }
  return owners;
}

TEST_F(DebianPackage, ControlFieldsNameTheRuntimeLibraries) {
  std::map<std::string, std::string> fields = ControlFields();
  EXPECT_EQ(fields["Package"], "kandomire-survey");
  EXPECT_EQ(fields["Version"], SURVEY_VERSION);
  Outcome arch = Command("dpkg", {"--print-architecture"});
  EXPECT_EQ(fields["Architecture"] + "\n", arch.out);
  EXPECT_EQ(fs::path(kDeb).filename().string(),
            "kandomire-survey_" SURVEY_VERSION "_" + fields["Architecture"] + ".deb");
  EXPECT_FALSE(fields["Maintainer"].empty());
  EXPECT_TRUE(fields["Description"].starts_with("Kandomire customer-satisfaction survey service"))
      << fields["Description"];

  // Every library the executable links comes from a package of Depends (dpkg-shlibdeps), and
  // the scripts' adduser is there too.
  const std::set<std::string> depends = PackageNames(fields["Depends"]);
  EXPECT_TRUE(depends.count("adduser")) << fields["Depends"];
  Extracted files;
  const std::vector<std::string> needed = NeededLibraries(files / kProgram);
  EXPECT_FALSE(needed.empty());
  for (const std::string& library : needed) {
    // A release build: no sanitizer runtime.
    EXPECT_FALSE(library.starts_with("libasan") || library.starts_with("libubsan") ||
                 library.starts_with("libtsan"))
        << library;
    std::set<std::string> owners = Owners(library);
    EXPECT_FALSE(owners.empty()) << library << " comes from no Debian package";
    EXPECT_TRUE(std::any_of(owners.begin(), owners.end(),
                            [&](const std::string& p) { return depends.count(p) > 0; }))
        << library << " (from " << *owners.begin() << ") is not in Depends: " << fields["Depends"];
  }

  // The maintainer scripts are there and executable (dpkg-deb --info marks them with "*").
  Outcome info = Command("dpkg-deb", {"--info", kDeb});
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    EXPECT_TRUE(std::regex_search(info.out, std::regex(std::string(R"(\*\s+)") + script + R"(\s)")))
        << script << "\n"
        << info.out;
  }
  // Nothing in /etc: the settings file is the postinst's, so no conffile.
  EXPECT_EQ(info.out.find(" conffiles"), std::string::npos) << info.out;
}

// The container recipe (deploy/Containerfile) installs the libraries by hand in its runtime
// image: they must be the package's, less the base image's own.
TEST_F(DebianPackage, ContainerImageInstallsTheSameLibraries) {
  std::set<std::string> needed = PackageNames(ControlFields()["Depends"]);
  for (const char* known : {"adduser", "libc6", "libgcc-s1", "libstdc++6"}) needed.erase(known);

  const std::string recipe = ReadFile(SURVEY_SOURCE_DIR "/deploy/Containerfile");
  const std::size_t runtime = recipe.rfind("\nFROM ");
  ASSERT_NE(runtime, std::string::npos);
  std::smatch install;
  const std::string stage = recipe.substr(runtime);
  ASSERT_TRUE(std::regex_search(stage, install, std::regex(R"(apt-get install ([^&]*)&&)")))
      << stage;
  std::set<std::string> installed;  // the words of the command but its options and line breaks
  std::istringstream words(install[1]);
  for (std::string word; words >> word;)
    if (!word.starts_with("-") && word != "\\") installed.insert(word);
  for (const std::string& package : needed)
    EXPECT_TRUE(installed.count(package)) << package << " is not installed by the runtime stage";
}

struct Entry {
  std::string mode, owner;
};

TEST_F(DebianPackage, HoldsTheServiceItsFilesTheUnitAndTheGuideOnly) {
  std::map<std::string, Entry> expected = {
      {kProgram, {"-rwxr-xr-x", "root/root"}},
      {kUnit, {"-rw-r--r--", "root/root"}},
      {kSample, {"-rw-r--r--", "root/root"}},
      {kGuide, {"-rw-r--r--", "root/root"}},
  };
  for (const char* folder : {"templates", "public"})
    for (const fs::directory_entry& file :
         fs::recursive_directory_iterator(fs::path(SURVEY_SOURCE_DIR) / folder))
      if (file.is_regular_file())
        expected[kShare + "/" + fs::relative(file.path(), SURVEY_SOURCE_DIR).generic_string()] = {
            "-rw-r--r--", "root/root"};

  Outcome contents = Command("dpkg-deb", {"--contents", kDeb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::map<std::string, Entry> files;
  for (const std::string& line : Lines(contents.out)) {
    std::istringstream in(line);
    std::string mode, owner, size, date, time, path;
    in >> mode >> owner >> size >> date >> time >> path;
    ASSERT_TRUE(path.starts_with("./")) << line;
    path.erase(0, 1);
    if (mode.starts_with("d")) {
      EXPECT_EQ(mode, "drwxr-xr-x") << line;
      EXPECT_EQ(owner, "root/root") << line;
      EXPECT_TRUE(path == "/" || path.starts_with("/usr/")) << line;
      continue;
    }
    files[path] = {mode, owner};
  }
  for (const auto& [path, entry] : expected) {
    ASSERT_TRUE(files.count(path)) << path << " is not in the package\n" << contents.out;
    EXPECT_EQ(files[path].mode, entry.mode) << path;
    EXPECT_EQ(files[path].owner, entry.owner) << path;
  }
  for (const auto& [path, entry] : files)  // the sandbox org, for one, stays out
    EXPECT_TRUE(expected.count(path)) << path << " should not be in the package";
}

TEST_F(DebianPackage, ExecutableTellsItsVersionAndTheGuideItShips) {
  Extracted files;
  Outcome version = Command(files / kProgram, {"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "Kandomire | Survey " SURVEY_VERSION "\n");
  // The help names the settings file and the guide where the package puts them.
  Outcome help = Command(files / kProgram, {"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("\n  kandomire-survey sign-link ID...\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find(kSettings), std::string::npos) << help.out;
  EXPECT_NE(help.out.find(kGuide), std::string::npos) << help.out;
  EXPECT_EQ(ReadFile(files / kGuide), ReadFile(SURVEY_SOURCE_DIR "/docs/OPERATIONS.md"));
}

// Non-comment lines, in order.
std::vector<std::string> Settings(const std::string& unit) {
  std::vector<std::string> settings;
  for (const std::string& line : Lines(unit))
    if (!line.empty() && line[0] != '#') settings.push_back(line);
  return settings;
}

TEST_F(DebianPackage, UnitIsTheShippedOneWithThePackagePaths) {
  Extracted files;
  const std::string packaged = ReadFile(files / kUnit);
  const std::vector<std::string> settings = Settings(packaged);
  for (const std::string& line :
       {"ExecStart=" + kProgram, "WorkingDirectory=" + kShare, "EnvironmentFile=" + kSettings,
        "ReadOnlyPaths=" + kShare, std::string("User=survey"), std::string("LimitNOFILE=65536"),
        std::string("TimeoutStopSec=30s"), std::string("KillSignal=SIGTERM"),
        std::string("StateDirectory=kandomire-survey"), std::string("StateDirectoryMode=0700")})
    EXPECT_EQ(std::count(settings.begin(), settings.end(), line), 1) << line << "\n" << packaged;
  EXPECT_TRUE(fs::is_directory(files / kShare + "/templates"));
  EXPECT_TRUE(fs::is_directory(files / kShare + "/public"));

  // Everything else is deploy/survey.service's, in its order.
  auto own = [](const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
      if (!line.starts_with("ExecStart=") && !line.starts_with("WorkingDirectory=") &&
          !line.starts_with("ReadOnlyPaths=") && !line.starts_with("EnvironmentFile=") &&
          !line.starts_with("StateDirectory"))
        kept.push_back(line);
    return kept;
  };
  EXPECT_EQ(own(settings), own(Settings(ReadFile(SURVEY_SOURCE_DIR "/deploy/survey.service"))));

  // systemd's own check, with ExecStart on the extracted program (verify wants it to exist).
  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  testsupport::TempDir dir("unit");
  const std::string unit = dir.Write("kandomire-survey.service",
                                     std::regex_replace(packaged, std::regex("\nExecStart=[^\n]*"),
                                                        "\nExecStart=" + (files / kProgram)));
  Outcome verify = Command("/usr/bin/systemd-analyze", {"verify", unit},
                           {{"PATH", "/usr/bin:/bin"}}, dir.Path());
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.out + verify.err, "");
}

// The maintainer scripts on a scratch root ($DPKG_ROOT), with adduser, deluser, delgroup and
// systemctl replaced by stand-ins that write their arguments to a log: nothing on the test
// machine changes.
class Scripts {
 public:
  Scripts() {
    Outcome control = Command("dpkg-deb", {"-e", kDeb, control_.Path()});
    EXPECT_EQ(control.status, 0) << control.err;
    fs::create_directory(bin_.Path() + "/bin");
    for (const char* name : {"adduser", "deluser", "delgroup", "systemctl"}) {
      const std::string stub =
          bin_.Write(std::string("bin/") + name,
                     "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> '" + Log() + "'\n");
      fs::permissions(stub, fs::perms::owner_all);
    }
  }
  std::string Log() const { return bin_.Path() + "/calls"; }
  std::string Calls() const { return ReadFile(Log()); }
  void ClearCalls() const { fs::remove(Log()); }

  Outcome operator()(const std::string& root, const std::string& script,
                     std::vector<std::string> args) const {
    return Command(control_.Path() + "/" + script, std::move(args),
                   {{"PATH", bin_.Path() + "/bin:/usr/bin:/bin"}, {"DPKG_ROOT", root}});
  }

 private:
  testsupport::TempDir control_{"deb-control"}, bin_{"deb-stubs"};
};

fs::perms Mode(const std::string& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

TEST_F(DebianPackage, ScriptsMakeTheUserAndKeepTheSettings) {
  Extracted root;
  Scripts run;
  const std::string sample = ReadFile(root / kSample);
  // The sample is env.example under the package's own opening paragraph: every variable is there,
  // the Teams outbox set in the unit's state directory.
  EXPECT_TRUE(sample.starts_with("# Settings of the survey service")) << sample;
  for (std::string line : Lines(ReadFile(SURVEY_SOURCE_DIR "/env.example"))) {
    if (line.starts_with("#TEAMS_OUTBOX_DIR="))
      line = "TEAMS_OUTBOX_DIR=/var/lib/kandomire-survey/outbox";
    if (std::regex_match(line, std::regex("#?[A-Z_]+=.*"))) {
      EXPECT_NE(sample.find("\n" + line + "\n"), std::string::npos) << line;
    }
  }

  // The first install: the user, and the settings file from the sample, readable by root only.
  // No systemd runs on the scratch root: no systemctl call.
  Outcome install = run(root.Root(), "postinst", {"configure"});
  ASSERT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(run.Calls(),
            "adduser --system --group --quiet --home /nonexistent --no-create-home survey\n");
  ASSERT_TRUE(fs::exists(root / kSettings));
  EXPECT_EQ(ReadFile(root / kSettings), sample);
  EXPECT_EQ(Mode(root / kSettings), fs::perms::owner_read | fs::perms::owner_write);

  // The operator fills it; an upgrade keeps it as it is and restarts a running service.
  const std::string filled = "TEAMS_URL_NOTIF=https://hooks.example/filled\n";
  std::ofstream(root / kSettings) << filled;
  fs::create_directories(root / "/run/systemd/system");
  run.ClearCalls();
  Outcome upgrade = run(root.Root(), "postinst", {"configure", SURVEY_VERSION});
  ASSERT_EQ(upgrade.status, 0) << upgrade.err;
  EXPECT_EQ(ReadFile(root / kSettings), filled);
  EXPECT_EQ(Mode(root / kSettings), fs::perms::owner_read | fs::perms::owner_write);
  const std::string calls = run.Calls();
  EXPECT_NE(calls.find("systemctl --system daemon-reload\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("systemctl try-restart kandomire-survey.service\n"), std::string::npos)
      << calls;

  // What the service wrote in its state directory: a message of the Teams outbox.
  fs::create_directories(root / kStateDir + "/outbox");
  std::ofstream(root / kStateDir + "/outbox/message") << "{}";

  // A removal stops and disables the service; the settings and the state directory stay until
  // the purge, which also deletes the user.
  run.ClearCalls();
  ASSERT_EQ(run(root.Root(), "prerm", {"remove"}).status, 0);
  EXPECT_EQ(run.Calls(),
            "systemctl stop kandomire-survey.service\n"
            "systemctl --no-reload disable kandomire-survey.service\n");
  ASSERT_EQ(run(root.Root(), "postrm", {"remove"}).status, 0);
  EXPECT_TRUE(fs::exists(root / kSettings));
  EXPECT_TRUE(fs::exists(root / kStateDir + "/outbox/message"));
  run.ClearCalls();
  Outcome purge = run(root.Root(), "postrm", {"purge"});
  ASSERT_EQ(purge.status, 0) << purge.err;
  EXPECT_FALSE(fs::exists(root / kSettingsDir));
  EXPECT_FALSE(fs::exists(root / kStateDir));
  EXPECT_TRUE(fs::is_directory(root / "/var/lib"));
  EXPECT_NE(run.Calls().find("deluser --system --quiet survey\n"), std::string::npos)
      << run.Calls();
}

TEST_F(DebianPackage, ServesASurveyLinkFromItsWorkingDirectory) {
  Extracted root;
  testsupport::Sandbox sandbox;
  servicetest::Env env = servicetest::SandboxEnv(sandbox);
  env["PATH"] = "/usr/bin:/bin";
  EXPECT_TRUE(servicetest::Port3000Free())
      << "port 3000 is taken by another program: the service tests need it";
  servicetest::Service service(
      new testsupport::Process({root / kProgram, {}, env, false, root / kShare}),
      servicetest::StopAndCheckLog{testsupport::ServiceSecrets(env)});
  ASSERT_TRUE(service->Started()) << service->Error();
  ASSERT_TRUE(servicetest::WaitStarted(*service));

  testsupport::HttpResult page =
      testsupport::Fetch("GET", servicetest::kLocal + "/a0W5E000000Cmd1/good");
  EXPECT_EQ(page.status, 200) << page.error << service->Stderr();
  EXPECT_NE(page.body.find("Votre avis nous intéresse"), std::string::npos) << page.body;
  nlohmann::json record = sandbox.Record("Survey__c", "a0W5E000000Cmd1");
  EXPECT_EQ(record["Survey_repondu__c"], true) << record;

  testsupport::HttpResult style =
      testsupport::Fetch("GET", servicetest::kLocal + "/public/style.css");
  EXPECT_EQ(style.status, 200) << style.error;
  EXPECT_EQ(style.body, ReadFile(root / kShare + "/public/style.css"));
}

}  // namespace
}  // namespace deploytest
