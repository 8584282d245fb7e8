// One set executed by many threads at once gives every thread the output of a lone execution.

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tmpl/template.hpp"

namespace {

// The page uses nested ranges, $ root access, eq, a called template, with, printf and len, so much
// of the executor runs in parallel.
constexpr const char* kPage = R"tmpl({{define "page"}}<h1>{{.Title}}</h1>
{{range $i, $q := .Questions}}<p id="q{{$i}}">{{$q.Text}}{{range $.Choices}}
<input value="{{.}}"{{if eq . $q.Answer}} checked{{end}}>{{end}}</p>{{template "note" $q}}
{{else}}none{{end}}{{end}}
{{define "note"}}{{with .Note}}<em>{{printf "%s (%d)" . (len .)}}</em>{{end}}{{end}})tmpl";

TEST(Concurrency, ThreadsShareOneSet) {
  std::string error;
  std::optional<tmpl::Set> set = tmpl::Set::Parse({{"page.html", kPage}}, error);
  ASSERT_TRUE(set) << error;
  // Each thread has its own data, so outputs differ between threads but not between runs.
  auto dataFor = [](int thread) {
    tmpl::Value questions = tmpl::Value::array();
    for (int q = 0; q < 5; ++q) {
      questions.push_back({{"Text", "Q<" + std::to_string(q) + ">"},
                           {"Answer", (q + thread) % 3 == 0 ? "Oui" : "Non"},
                           {"Note", thread % 2 ? "n&" + std::to_string(thread) : ""}});
    }
    return tmpl::Value{{"Title", "T" + std::to_string(thread)},
                       {"Choices", {"Oui", "Non", "Peut-être"}},
                       {"Questions", questions}};
  };
  constexpr int kThreads = 8;
  std::vector<tmpl::Value> data;
  std::vector<std::string> expected;
  // Expected outputs come from a single-threaded run, one per thread's data.
  for (int t = 0; t < kThreads; ++t) {
    data.push_back(dataFor(t));
    std::string out;
    ASSERT_FALSE(set->Execute("page", data.back(), tmpl::Mode::Html, out));
    expected.push_back(out);
  }
  // Makes sure the data really differs, so a thread that got another thread's output would be
  // noticed.
  ASSERT_NE(expected[0], expected[1]);
  // Each counter is written only by its own thread and read only after join, so no lock is needed.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int run = 0; run < 100; ++run) {
        std::string out;
        // A returned error counts as a mismatch, just as wrong output does.
        if (set->Execute("page", data[t], tmpl::Mode::Html, out) || out != expected[t]) {
          ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
