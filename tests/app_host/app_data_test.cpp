// The app data file and export files.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "app_host/host.h"
#include "core/files.h"
#include "core/paths.h"
#include "tests/support/support.h"

namespace morvane::app_host {
namespace {

using test::TempDir;

class AppData : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary base folder, and the data file sits directly in it.
  void SetUp() override { host = Host{base.path(), base / "app"}; }

  // Calls the handler directly, without the router, so the method checks seen here are the
  // handler's own.
  http::Response call(void (*handler)(const Host&, const http::Request&, http::Response&), std::string method,
                      std::string body = {}) {
    http::Request req;
    req.method = std::move(method);
    req.body = std::move(body);
    http::Response res;
    handler(host, req, res);
    return res;
  }
  // A body may come in several parts, so the reply text is their concatenation.
  static std::string text(const http::Response& res) {
    std::string all;
    for (const auto& p : res.body) all += p.text;
    return all;
  }
  std::string dataFile() const { return base / "Morvane_AppData.json"; }

  TempDir base;
  Host host;
};

TEST_F(AppData, SavesAndLoadsTheBytesUnchanged) {
  // With no data file yet, a load answers the default {"ok":true} text.
  auto before = call(handleData, "GET");
  EXPECT_EQ(before.status, 200);
  EXPECT_EQ(text(before), "{\"ok\":true}\n");

  // An empty body is stored as the text {"ok":true}, not as an empty file.
  EXPECT_EQ(text(call(handleData, "POST")), "{\"ok\":true}\n");
  EXPECT_EQ(test::readFile(dataFile()), R"({"ok":true})");

  // Non-JSON text, CRLF and a control byte are stored and returned byte for byte, and the reply is
  // still labelled as JSON.
  const std::string notJson = "songs: <ikke json> æøå\r\n\x01";
  EXPECT_EQ(text(call(handleData, "POST", notJson)), "{\"ok\":true}\n");
  auto loaded = call(handleData, "GET");
  EXPECT_EQ(text(loaded), notJson);
  EXPECT_EQ(loaded.headers.value("Content-Type"), "application/json; charset=utf-8");
  // A successful save leaves no temporary file behind.
  EXPECT_FALSE(files::exists(dataFile() + ".tmp"));

  EXPECT_EQ(call(handleData, "PUT").status, 405);
}

TEST_F(AppData, AFailedSaveLeavesThePreviousContentWhole) {
  call(handleData, "POST", R"({"songs":["first"]})");
  // The temporary file can't be made: the save fails before the data file
  // is touched, and the reply still says ok.
  ASSERT_TRUE(files::makeDirs(dataFile() + ".tmp"));
  // The directory sitting at the temporary path is what makes this save fail.
  EXPECT_EQ(text(call(handleData, "POST", R"({"songs":[]})")), "{\"ok\":true}\n");
  EXPECT_EQ(test::readFile(dataFile()), R"({"songs":["first"]})");
}

TEST_F(AppData, OverlappingSavesAndLoadsNeverMix) {
  // Large, distinct saves: a load sees one of them whole, never a mix.
  std::vector<std::string> saves;
  // Four saves of 1 MiB each (1 << 20 = 1048576 bytes), one filled with each letter.
  for (char c : std::string("abcd")) saves.push_back(std::string(1 << 20, c));
  std::vector<std::thread> writers;
  std::atomic<bool> mixed = false;
  for (const auto& s : saves)
    writers.emplace_back([&, s] {
      // Four writers make five saves each, 20 in all, racing the reader's 40 loads.
      for (int i = 0; i < 5; ++i) call(handleData, "POST", s);
    });
  std::thread reader([&] {
    for (int i = 0; i < 40; ++i) {
      std::string got = text(call(handleData, "GET"));
      // The default reply is allowed, since a load may run before the first save lands.
      if (got != "{\"ok\":true}\n" && std::find(saves.begin(), saves.end(), got) == saves.end()) mixed = true;
    }
  });
  for (auto& w : writers) w.join();
  reader.join();
  EXPECT_FALSE(mixed);
  const std::string last = test::readFile(dataFile());
  // The final file must equal one whole save.
  EXPECT_NE(std::find(saves.begin(), saves.end(), last), saves.end());
}

TEST_F(AppData, ExportNamesAndContents) {
  // With csv, its text is written raw. Without it, the whole request is written re-serialised with
  // sorted keys and two-space indent: 1.0 becomes 1, 1e21 becomes 1e+21, 0.0000001 becomes 1e-7,
  // and <&> is escaped. Folder parts of the name are dropped ("sub/list.txt" becomes
  // list.txt.csv), and "Liste.CSV" without csv becomes Liste.json. An empty name, or a body that
  // is not a JSON object, gets a generated name, and non-object bodies write "null".
  struct Case {
    std::string body;
    std::string file;     // the written file's name
    std::string content;  // what it holds
  } cases[] = {
      {R"({"filename": "sub/list.txt", "csv": "a;b\n"})", "list.txt.csv", "a;b\n"},
      {R"({"filename": "Liste.CSV"})", "Liste.json", "{\n  \"filename\": \"Liste.CSV\"\n}"},
      {R"({"filename": "data.json", "csv": "x;y"})", "data.json", "x;y"},
      {R"({"filename": "", "csv": "", "z": [1.0, 1e21, 0.0000001, "<&>"], "a": {"b": null}})", "",
       "{\n  \"a\": {\n    \"b\": null\n  },\n  \"csv\": \"\",\n  \"filename\": \"\",\n  \"z\": [\n    1,\n"
       "    1e+21,\n    1e-7,\n    \"\\u003c\\u0026\\u003e\"\n  ]\n}"},
      {"not json", "", "null"},
      {R"(["a list"])", "", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = call(handleExport, "POST", c.body);
    ASSERT_EQ(res.status, 200);
    auto reply = json::parse(text(res));
    ASSERT_TRUE(reply);
    const std::string file = (*reply)["file"].get<std::string>();
    const std::string path = (*reply)["path"].get<std::string>();
    // A generated name is a fixed prefix, an eight-digit group and a six-digit group, then .json.
    if (c.file.empty())
      EXPECT_TRUE(std::regex_match(file, std::regex(R"(Partiva_export_\d{8}_\d{6}\.json)"))) << file;
    else
      EXPECT_EQ(file, c.file);
    // The reported path is always in the base folder.
    EXPECT_EQ(path, base / file);
    EXPECT_EQ((*reply)["ok"], true);
    EXPECT_EQ(test::readFile(path), c.content);
  }
  // Export accepts only POST.
  EXPECT_EQ(call(handleExport, "GET").status, 405);
}

}  // namespace
}  // namespace morvane::app_host
