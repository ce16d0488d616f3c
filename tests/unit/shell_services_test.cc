/*
 * Drives shell::serve_call through a fixture that records both sides of every call.
 * RecordingBackend logs each backend operation as one line of text and answers window_info only
 * for "main", and the program handler accepts only term_start. Each serve() builds an Invocation
 * from window "main" whose reply callback fills a shared Answer, so a test can read whether the
 * call was resolved or rejected and with what JSON. The tests cover routing with and without an
 * access authority, the argument checks of the events, window and paths services, emits to the
 * sink, and make_reply's rule of answering once and rejecting when dropped.
 */
#include "shell/services.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/lib/recording_sink.h"

namespace {

using nlohmann::json;

// The backend's side, recorded.
struct RecordingBackend : shell::ShellBackend {
  // Each backend call as one space-separated line that the tests compare whole, e.g. listen from
  // main for term:output with handler 3 is recorded as "listen main term:output 3".
  std::vector<std::string> calls;
  void listen(std::string_view webview, std::string_view event, uint64_t id) override {
    calls.push_back("listen " + std::string(webview) + " " + std::string(event) + " " +
                    std::to_string(id));
  }
  void unlisten(std::string_view webview, std::string_view event, uint64_t id) override {
    calls.push_back("unlisten " + std::string(webview) + " " + std::string(event) + " " +
                    std::to_string(id));
  }
  os::Result<void> emit_to(std::string_view target, std::string_view event,
                           std::string payload) override {
    calls.push_back("emit_to " + std::string(target) + " " + std::string(event) + " " + payload);
    return {};
  }
  // Only label "main" has a window; any other label gives std::nullopt. The fixed title, 1040 x
  // 680 size and resizable flag are what the window query tests expect back.
  std::optional<shell::WindowInfo> window_info(std::string_view label) override {
    if (label != "main") return std::nullopt;
    shell::WindowInfo info;
    info.title = "Tamblix";
    info.inner_width = 1040;
    info.inner_height = 680;
    info.resizable = true;
    return info;
  }
  os::Result<void> set_title(std::string_view label, std::string title) override {
    calls.push_back("set_title " + std::string(label) + " " + title);
    return {};
  }
  os::Result<void> close(std::string_view label) override {
    calls.push_back("close " + std::string(label));
    return {};
  }
};

// Filled by the reply callback: answered stays false if no answer came, resolved tells a resolve
// from a reject, and json holds the answer's text.
struct Answer {
  bool answered = false;
  bool resolved = false;
  std::string json;
};

class ServeCall : public testing::Test {
 protected:
  // Serves one call from window "main" and returns its answer.
  Answer serve(std::string command, json args = json::object(), bool local = true,
               const shell::AccessAuthority* authority = nullptr) {
    // Held by shared_ptr because the reply callback keeps its own reference and the Reply may call
    // it as late as its own destruction.
    auto answer = std::make_shared<Answer>();
    shell::Invocation call{std::move(command), shell::JsonArgs(args), "main", app_,
                           shell::make_reply("x", [answer](bool resolved, std::string text) {
                             answer->answered = true;
                             answer->resolved = resolved;
                             answer->json = std::move(text);
                           })};
    // The answer is copied out while call is still alive, so only what serve_call answered during
    // the call itself shows in the result.
    shell::serve_call(call, local, authority, program_, context_, backend_);
    return *answer;
  }

  // A rejection carries its message as a JSON string, so the expected text is the message dumped
  // as JSON, with quotes and any escapes added.
  static std::string rejected(const std::string& text) { return json(text).dump(); }

  std::shared_ptr<test_support::RecordingSink> sink_ =
      std::make_shared<test_support::RecordingSink>();
  shell::AppHandle app_{sink_, std::make_shared<shell::StateStore>()};
  shell::AppContext context_;
  RecordingBackend backend_;
  std::vector<std::string> program_calls_;
  // Records every command it is offered and handles only term_start. For any other name it returns
  // false, which for an unknown name like "nope" ends in a not-found rejection.
  shell::CommandHandler program_ = [this](shell::Invocation& call) {
    program_calls_.push_back(call.command);
    if (call.command != "term_start") return false;
    call.reply.resolve("null");
    return true;
  };
};

TEST_F(ServeCall, WithoutAuthorityLocalContentReachesProgramAndShell) {
  Answer a = serve("term_start");
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(program_calls_, std::vector<std::string>{"term_start"});

  a = serve("nope");
  EXPECT_FALSE(a.resolved);
  EXPECT_EQ(a.json, rejected("command `nope` not found"));

  a = serve("shell:window|set_title", {{"title", "hello"}});
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(backend_.calls, std::vector<std::string>{"set_title main hello"});
}

TEST_F(ServeCall, RemoteContentReachesNothing) {
  // Remote content is refused the same way for a program command and a shell operation.
  for (const char* command : {"term_start", "shell:window|close"}) {
    Answer a = serve(command, json::object(), /*local=*/false);
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.json,
              rejected(std::string("command `") + command + "` is not allowed by access control"));
  }
  // Neither the program handler nor the backend saw either refused call.
  EXPECT_TRUE(program_calls_.empty());
  EXPECT_TRUE(backend_.calls.empty());
}

TEST_F(ServeCall, AuthorityDecidesShellOperations) {
  // Grants only shell:window|close, to window main in local context. set_title has no grant and is
  // refused, while term_start still resolves, so the authority here decides the shell's operations
  // and not the program's commands.
  shell::GrantTable allowed;
  allowed["shell:window|close"].push_back(
      shell::Grant{{"main"}, {}, shell::ExecutionContext::kLocal});
  shell::AccessAuthority authority({}, std::move(allowed), {}, false);

  EXPECT_TRUE(serve("shell:window|close", json::object(), true, &authority).resolved);
  Answer a = serve("shell:window|set_title", {{"title", "x"}}, true, &authority);
  EXPECT_EQ(a.json, rejected("command `shell:window|set_title` is not allowed by access control"));
  EXPECT_TRUE(serve("term_start", json::object(), true, &authority).resolved);
  EXPECT_EQ(backend_.calls, std::vector<std::string>{"close main"});
}

TEST_F(ServeCall, EventsServiceChecksItsArguments) {
  EXPECT_TRUE(serve("shell:events|listen", {{"event", "term:output"}, {"handler", 3}}).resolved);
  EXPECT_TRUE(serve("shell:events|unlisten", {{"event", "term:output"}, {"handler", 3}}).resolved);
  EXPECT_EQ(backend_.calls,
            (std::vector<std::string>{"listen main term:output 3", "unlisten main term:output 3"}));

  // A missing handler is named in the rejection; the next two cases show that a name with a space
  // and a negative handler id are refused as invalid.
  Answer a = serve("shell:events|listen", {{"event", "term:output"}});
  EXPECT_EQ(a.json, rejected("command `shell:events|listen`: missing argument `handler`"));
  a = serve("shell:events|listen", {{"event", "bad name"}, {"handler", 1}});
  EXPECT_FALSE(a.resolved);
  EXPECT_NE(a.json.find("invalid argument `event`"), std::string::npos) << a.json;
  a = serve("shell:events|listen", {{"event", "x"}, {"handler", -1}});
  EXPECT_NE(a.json.find("invalid argument `handler`"), std::string::npos) << a.json;
  // Only the two well-formed calls above reached the backend; each refused call stopped at its
  // argument check.
  EXPECT_EQ(backend_.calls.size(), 2u);
}

TEST_F(ServeCall, PageEmitsGoToTheSinkAndToOneWindow) {
  EXPECT_TRUE(serve("shell:events|emit", {{"event", "a:b"}, {"payload", {{"k", 1}}}}).resolved);
  // An emit without a payload reaches the sink with payload null. emit goes to the sink, while
  // emit_to goes to the backend with the payload as JSON text, here 2.
  EXPECT_TRUE(serve("shell:events|emit", {{"event", "a:c"}}).resolved);
  EXPECT_EQ(sink_->events(),
            (test_support::RecordingSink::Events{{"a:b", R"({"k":1})"}, {"a:c", "null"}}));
  EXPECT_TRUE(
      serve("shell:events|emit_to", {{"target", "main"}, {"event", "x"}, {"payload", 2}}).resolved);
  EXPECT_EQ(backend_.calls, std::vector<std::string>{"emit_to main x 2"});
}

TEST_F(ServeCall, WindowQueriesAndUnservedOperations) {
  Answer a = serve("shell:window|title");
  EXPECT_EQ(a.json, R"("Tamblix")");
  a = serve("shell:window|inner_size");
  EXPECT_EQ(json::parse(a.json), (json{{"width", 1040}, {"height", 680}}));
  EXPECT_EQ(serve("shell:window|is_resizable").json, "true");
  a = serve("shell:window|set_title", {{"title", 5}});
  EXPECT_NE(a.json.find("invalid argument `title`"), std::string::npos) << a.json;
  // Operations the window service lacks, an unknown service, an empty name after the prefix and an
  // unknown one all get the same not-found rejection.
  for (const char* command : {"shell:window|minimize", "shell:menus|new", "shell:", "shell:x"}) {
    a = serve(command);
    EXPECT_EQ(a.json, rejected(std::string("command `") + command + "` not found")) << command;
  }
}

TEST_F(ServeCall, PathOperations) {
  struct Case {
    const char* op;
    json args;
    json expected;
  };
  // Expected values are JSON, so one table covers string and boolean answers. For example,
  // normalize turns "/a//b/./c/../d/" into "/a/b/c/../d/" and then "/a/b/d/", keeping the trailing
  // slash. A leading ".." of a relative path stays, ".." stops at the root, and an empty path or
  // an empty join gives ".".
  const Case cases[] = {
      {"normalize", {{"path", "/a//b/./c/../d/"}}, "/a/b/d/"},
      {"normalize", {{"path", "../x/.."}}, ".."},
      {"normalize", {{"path", "/.."}}, "/"},
      {"normalize", {{"path", ""}}, "."},
      {"join", {{"paths", {"a", "", "b/", "../c"}}}, "a/c"},
      {"join", {{"paths", json::array()}}, "."},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"dirname", {{"path", "a"}}, "."},
      {"dirname", {{"path", "/a"}}, "/"},
      {"basename", {{"path", "/a/b.txt/"}}, "b.txt"},
      {"extname", {{"path", "a/b.tar.gz"}}, ".gz"},
      {"extname", {{"path", ".bashrc"}}, ""},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x"}}, false},
  };
  for (const Case& c : cases) {
    Answer a = serve(std::string("shell:paths|") + c.op, c.args);
    ASSERT_TRUE(a.resolved) << c.op << " " << a.json;
    EXPECT_EQ(json::parse(a.json), c.expected) << c.op << " " << c.args.dump();
  }
  // A non-string element in paths makes join reject.
  EXPECT_FALSE(serve("shell:paths|join", {{"paths", {1}}}).resolved);
}

// The reject after the resolve adds nothing. Moving a Reply and dropping both objects yields
// exactly one drop rejection, not one per object.
TEST(MakeReply, AnswersOnceAndRejectsWhenDroppedUnused) {
  std::vector<std::string> answers;
  auto record = [&](bool resolved, std::string text) {
    answers.push_back((resolved ? "+" : "-") + text);
  };
  {
    shell::Reply reply = shell::make_reply("a", record);
    reply.resolve("1");
    reply.reject("2");
  }
  {
    shell::Reply reply = shell::make_reply("b", record);
    shell::Reply moved = std::move(reply);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "+1", "-" + json("command `b` was dropped without an answer").dump()}));
}

// A name holding invalid UTF-8 (another backend's, or a test's) is named in the refusal with the
// invalid byte replaced; building the answer must not throw, least of all in a destructor.
TEST_F(ServeCall, NamesWithInvalidUtf8AreRefusedWithTheBytesReplaced) {
  // A lone 0xff byte and a trailing 0xc3 lead byte each come back as the replacement character's
  // three bytes. Because the second name differs from set_title, the backend is never called.
  Answer a = serve("nope\xff");
  EXPECT_EQ(a.json, rejected("command `nope\xef\xbf\xbd` not found"));
  a = serve("shell:window|set_title\xc3", {{"title", "t"}});
  EXPECT_EQ(a.json, rejected("command `shell:window|set_title\xef\xbf\xbd` not found"));
  EXPECT_TRUE(backend_.calls.empty());

  std::vector<std::string> answers;
  {
    // Dropped unanswered, this Reply rejects from its destructor, and the invalid byte in its name
    // must still yield a well-formed message.
    shell::Reply dropped = shell::make_reply(
        "bad\xfe", [&](bool, std::string text) { answers.push_back(std::move(text)); });
  }
  EXPECT_EQ(answers, std::vector<std::string>{
                         rejected("command `bad\xef\xbf\xbd` was dropped without an answer")});
}

}  // namespace
