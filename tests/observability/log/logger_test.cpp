#include "observability/log/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/strings.h"

namespace orbiq::observability::log {
namespace {

// Collects lines in memory with a fixed clock.
struct Capture {
  std::mutex mu;
  std::vector<std::string> lines;

  std::shared_ptr<LineLogger> Logger(Level threshold = LevelDebug, std::string name = "") {
    LineLoggerOptions options;
    options.threshold = threshold;
    options.name = std::move(name);
    options.clock = [] { return core::Time::FromUTC(2024, 3, 1, 13, 5, 9, 123456789).In(3600); };
    return NewLineLogger(
        [this](std::string_view line) {
          std::lock_guard<std::mutex> lock(mu);
          lines.emplace_back(line);
        },
        options);
  }
};

constexpr std::string_view kFixed =
    R"("@level":"info","@message":"m","@timestamp":"2024-03-01T14:05:09.123456+01:00")";

TEST(LineLoggerTest, WritesOneSortedObjectPerCall) {
  struct Case {
    std::string name;
    KeyValues pairs;
    std::string after;        // members sorting after the fixed "@" ones
    std::string before = "";  // members sorting before them (bytes below '@')
  };
  const std::vector<Case> cases = {
      {"no pairs", {}, ""},
      {"odd list", {"k1", 1, "k2"}, R"(,"EXTRA_VALUE_AT_END":"k2","k1":1)"},
      {"error as message", {"err", core::NewError("boom")}, R"(,"err":"boom")"},
      {"success error as null", {"err", core::Error()}, R"(,"err":null)"},
      {"keys sorted by bytes", {"b", true, "B", false, "a", -3}, R"(,"B":false,"a":-3,"b":true)"},
      {"later pair wins", {"a", 1, "a", 2}, R"(,"a":2)"},
      {"non-text key in text form", {7, "x", 2.5, "y"}, "", R"("2.5":"y","7":"x",)"},
      {"html escapes in values and keys", {"<k>", "a&b"}, "", R"("\u003ck\u003e":"a\u0026b",)"},
      {"numbers",
       {"u", uint64_t{18446744073709551615u}, "f", 1e21, "s", 1e-7},
       R"(,"f":1e+21,"s":1e-7,"u":18446744073709551615)"},
      {"lists and maps",
       {"l", std::vector<Value>{1, "two", core::NewError("e")}, "m",
        std::map<std::string, Value>{{"z", 1}, {"a", std::vector<std::string>{"x"}}}},
       R"(,"l":[1,"two","e"],"m":{"a":["x"],"z":1})"},
      {"json record",
       {"r", Value::FromJson(core::json::Json::parse(R"({"b":1,"a":"<"})"))},
       R"(,"r":{"b":1,"a":"\u003c"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    capture.Logger()->Info("m", c.pairs);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "{" + c.before + std::string(kFixed) + c.after + "}\n");
  }
}

TEST(LineLoggerTest, UnserializableValueGivesWarnLine) {
  Capture capture;
  auto logger = capture.Logger()->With({"ok", 1});
  logger->Error("m", {"bad", std::numeric_limits<double>::quiet_NaN()});
  logger->Error("m", {"nested", std::vector<Value>{1, std::numeric_limits<double>::infinity()}});
  ASSERT_EQ(capture.lines.size(), 2u);
  const std::string want =
      R"({"@level":"error","@message":"m","@timestamp":"2024-03-01T14:05:09.123456+01:00",)"
      R"("@warn":"logging contained values that don't serialize to json"})"
      "\n";
  EXPECT_EQ(capture.lines[0], want);
  EXPECT_EQ(capture.lines[1], want);
}

TEST(LineLoggerTest, MessageIsEscaped) {
  Capture capture;
  capture.Logger()->Warn("<b>\"x\"\n");
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_NE(capture.lines[0].find(R"("@message":"\u003cb\u003e\"x\"\n")"), std::string::npos)
      << capture.lines[0];
}

TEST(LineLoggerTest, WithMergesPairsAndSharesWriterAndThreshold) {
  Capture capture;
  auto base = capture.Logger(LevelInfo, "engine");
  auto derived = base->With({"a", 1, "b", "x"})->With({"a", 3, "odd"});
  derived->Info("m", {"a", 2});
  derived->Debug("below threshold");
  base->Info("m");
  EXPECT_EQ(derived->Level(), LevelInfo);
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0],
            R"({"@level":"info","@message":"m","@module":"engine",)"
            R"("@timestamp":"2024-03-01T14:05:09.123456+01:00","EXTRA_VALUE_AT_END":"odd",)"
            R"("a":2,"b":"x"})"
            "\n");
  EXPECT_EQ(capture.lines[1], R"({"@level":"info","@message":"m","@module":"engine",)"
                              R"("@timestamp":"2024-03-01T14:05:09.123456+01:00"})"
                              "\n");
}

TEST(LineLoggerTest, ThresholdAndLevels) {
  struct Case {
    Level threshold;
    Level reported;
    std::vector<std::string> levels;  // written, in call order trace..error
  };
  const std::vector<Case> cases = {
      {LevelTrace, LevelTrace, {"trace", "debug", "info", "warn", "error"}},
      {LevelDebug, LevelDebug, {"debug", "info", "warn", "error"}},
      {LevelError, LevelError, {"error"}},
      {static_cast<Level>(6), LevelNone, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    Capture capture;
    auto logger = capture.Logger(c.threshold);
    logger->Trace("m");
    logger->Debug("m");
    logger->Info("m");
    logger->Warn("m");
    logger->Error("m");
    EXPECT_EQ(logger->Level(), c.reported);
    ASSERT_EQ(capture.lines.size(), c.levels.size());
    for (size_t i = 0; i < c.levels.size(); ++i) {
      auto doc = core::json::Json::parse(capture.lines[i]);
      EXPECT_EQ(doc["@level"], c.levels[i]);
    }
  }
}

TEST(LineLoggerTest, TimestampInUTCUsesZ) {
  EXPECT_EQ(FormatTimestamp(core::Time::FromUTC(2024, 12, 31, 23, 59, 58, 5000)),
            "2024-12-31T23:59:58.000005Z");
  EXPECT_EQ(FormatTimestamp(core::Time::FromUTC(2024, 1, 2, 3, 4, 5).In(-(5 * 3600 + 30 * 60))),
            "2024-01-01T21:34:05.000000-05:30");
}

TEST(ContextualAttributesTest, AppendAndFromContext) {
  auto ctx = WithContextualAttributes(core::Context::Background(), {"pluginID", "p", "a", 1});
  ctx = WithContextualAttributes(ctx, {"a", 2, "endpoint", "queryData"});
  EXPECT_EQ(ContextualAttributes(core::Context::Background()).size(), 0u);
  EXPECT_EQ(ContextualAttributes(ctx).size(), 8u);

  Capture capture;
  capture.Logger()->With({"own", true})->FromContext(ctx)->Info("m");
  capture.Logger()->FromContext(core::Context::Background())->Info("m");
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0], "{" + std::string(kFixed) +
                                  R"(,"a":2,"endpoint":"queryData","own":true,"pluginID":"p"})"
                                  "\n");
  EXPECT_EQ(capture.lines[1], "{" + std::string(kFixed) + "}\n");
}

// 16 threads through loggers derived with With and FromContext, writing to one file descriptor:
// every line must come out whole.
TEST(LineLoggerTest, ConcurrentLinesNeverInterleave) {
  char path[] = "/tmp/orbiq-log-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  auto root = NewLineLogger(FileDescriptorSink(fd));
  constexpr int kThreads = 16;
  constexpr int kLines = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto ctx = WithContextualAttributes(core::Context::Background(), {"thread", t});
      auto logger = root->With({"payload", std::string(64, 'x')})->FromContext(ctx);
      for (int i = 0; i < kLines; ++i) logger->Info("line <&>", {"i", i});
    });
  }
  for (auto& thread : threads) thread.join();
  ::close(fd);

  // The raw scanner checks that each line is one valid JSON object without building a DOM,
  // which keeps this affordable under the sanitizers.
  std::ifstream in(path);
  std::string line;
  std::vector<int64_t> next(kThreads, 0);
  int count = 0;
  while (std::getline(in, line)) {
    auto members = core::json::RawObjectMembers(line);
    ASSERT_TRUE(members.ok()) << "line " << count << ": " << line;
    std::map<std::string, std::string> byKey;
    for (const auto& member : *members) byKey[member.key] = std::string(member.value);
    ASSERT_EQ(byKey.size(), 6u) << line;
    auto thread = core::ParseInt64(byKey["thread"]);
    ASSERT_TRUE(thread.has_value()) << line;
    ASSERT_GE(*thread, 0);
    ASSERT_LT(*thread, kThreads);
    EXPECT_EQ(core::ParseInt64(byKey["i"]), next[*thread]++);  // each thread's lines in order
    EXPECT_EQ(byKey["@message"], R"("line \u003c\u0026\u003e")");
    EXPECT_EQ(byKey["@level"], R"("info")");
    EXPECT_EQ(byKey["payload"], '"' + std::string(64, 'x') + '"');
    const std::string& stamp = byKey["@timestamp"];
    ASSERT_GE(stamp.size(), 2u);
    EXPECT_TRUE(core::Time::ParseRFC3339(stamp.substr(1, stamp.size() - 2)).ok()) << stamp;
    ++count;
  }
  ::unlink(path);
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(DefaultLoggerTest, DebugThresholdAndNoName) {
  EXPECT_EQ(DefaultLogger()->Level(), LevelDebug);
  EXPECT_EQ(DefaultLogger().get(), DefaultLogger().get());
  EXPECT_NE(InheritedStderr(), STDERR_FILENO);
}

// The process logger keeps writing to the standard error it inherited after descriptor 2 is
// pointed elsewhere. Runs in a re-executed child so the copy is taken of the captured stderr.
TEST(DefaultLoggerDeathTest, IgnoresLaterRedirectionOfDescriptor2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDERR_FILENO);
        DefaultLogger()->Info("after redirect", {"k", "v"});
        DefaultLogger()->Debug("debug line");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      R"(\{"@level":"info","@message":"after redirect","@timestamp":"[^"]+","k":"v"\})"
      "\n"
      R"(\{"@level":"debug","@message":"debug line")");
}

TEST(PlainTextLoggerTest, DateTimeAndMessage) {
  std::vector<std::string> lines;
  PlainTextLogger logger([&lines](std::string_view line) { lines.emplace_back(line); },
                         [] { return core::Time::FromUTC(2024, 3, 1, 14, 5, 9, 999000000); });
  logger.Print("Error: address is empty");
  logger.Print("has newline\n");
  logger.Print("");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "2024/03/01 14:05:09 Error: address is empty\n");
  EXPECT_EQ(lines[1], "2024/03/01 14:05:09 has newline\n");
  EXPECT_EQ(lines[2], "2024/03/01 14:05:09 \n");
}

}  // namespace
}  // namespace orbiq::observability::log
