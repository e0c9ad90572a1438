/*
 * Checks streaming in three layers: the decoder on literal chunks, then the client's streamSSE,
 * then the streamed sandbox commands, the last two against a fake HTTP server. A test registers
 * its reply on the server, makes the call and then reads back the recorded requests; clear() drops
 * both replies and records, so it has to come before a call whose requests are counted afresh.
 * Where a stream must still be open while the test looks at it, the call runs in a std::async task
 * and the test keeps the shared body, ending it later. Handlers and sinks capture local objects by
 * reference, so those objects must outlive the call.
 */
#include "cli/pkg/zerv/sandbox_stream.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "cli/pkg/zerv/areas_test_support.hpp"
#include "cli/pkg/zerv/errors.hpp"

namespace zerv {
namespace {

// Joins what the Feed calls and the final Flush return into one list, so a case states bytes and
// events without saying which call gave which event. err() is not looked at: a refused stream
// would show up here just as a shorter list.
std::vector<SSEEvent> decodeAll(const std::vector<std::string>& chunks) {
  SSEDecoder d;
  std::vector<SSEEvent> all;
  for (const auto& c : chunks) {
    auto evs = d.Feed(c);
    all.insert(all.end(), evs.begin(), evs.end());
  }
  auto last = d.Flush();
  all.insert(all.end(), last.begin(), last.end());
  return all;
}

TEST(SSEDecoder, Chunkings) {
  // The result shared by the line-ending cases: two data lines joined with "\n" and an empty ID,
  // since no id line came before.
  const SSEEvent ab{"message", "a\nb", ""};
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<SSEEvent> want;
  } cases[] = {
      {"CR split from its LF", {"data: a\r", "\ndata: b\n\n"}, {ab}},
      {"an empty chunk between CR and LF", {"data: a\r", "", "\ndata: b\n\n"}, {ab}},
      {"CR alone", {"data: a\rdata: b\r\r"}, {ab}},
      {"LF alone", {"data: a\ndata: b\n\n"}, {ab}},
      {"CR LF", {"data: a\r\ndata: b\r\n\r\n"}, {ab}},
      {"byte by byte", {"d", "a", "t", "a", ":", "a", "\r", "\n", "\r", "\n"}, {{"message", "a", ""}}},
      {"BOM dropped", {"\xEF\xBB\xBF" "data:x\n\n"}, {{"message", "x", ""}}},
      // The kept mark becomes part of the field name, so the line is no data line.
      {"short first chunk keeps a BOM part", {"\xEF\xBB", "\xBF" "data:x\n\n"}, {}},
      {"later BOM stays", {"data:", "\xEF\xBB\xBF\n\n"}, {{"message", "\xEF\xBB\xBF", ""}}},
      {"spaces", {"data:a\ndata: a\ndata:  a\ndata\n\n"}, {{"message", "a\na\n a\n", ""}}},
      {"comment and retry", {": hi\nretry: 10\ndata: x\n\n"}, {{"message", "x", ""}}},
      {"event without data", {"event: ping\n\n\n"}, {{"ping", "", ""}}},
      {"ids persist and clear", {"id: 7\ndata: a\n\ndata: b\n\nid\ndata: c\n\n"},
       {{"message", "a", "7"}, {"message", "b", "7"}, {"message", "c", ""}}},
      {"unterminated last line", {"data: last"}, {{"message", "last", ""}}},
      {"single LF at the end", {"data: last\n"}, {{"message", "last", ""}}},
      {"empty body", {}, {}},
      {"field names are case-sensitive", {"Data: x\nEVENT: y\n\n"}, {}},
  };
  // EXPECT_EQ with the case's name lets the remaining cases run after a mismatch.
  for (const auto& tc : cases) EXPECT_EQ(decodeAll(tc.chunks), tc.want) << tc.name;
}

TEST(SSEDecoder, EventsAreHandedOutPerChunk) {
  SSEDecoder d;
  // This ends the data line but not the event; an event needs the blank line after it.
  EXPECT_TRUE(d.Feed("data: 1\n").empty());
  // The leading LF makes the blank line that completes event "1". "data: 2" has no line end yet,
  // so it stays pending until Flush interprets and dispatches it.
  auto evs = d.Feed("\ndata: 2");
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Data, "1");
  EXPECT_EQ(d.Flush().size(), 1u);
}

TEST(SSEDecoder, EndlessLinesAndDataAreRefused) {
  const std::string mib(1u << 20, 'x');
  SSEDecoder line;
  // No chunk holds a line end, so the pieces add up to one pending line. Sixteen of them reach
  // exactly 16 MiB, which is still allowed; the seventeenth passes the limit, and the loop bound
  // keeps a decoder without a limit from being fed forever.
  for (int i = 0; i < 17 && !line.err(); ++i) EXPECT_TRUE(line.Feed(mib).empty());
  ASSERT_TRUE(line.err());
  EXPECT_NE(line.err().message().find("16 MiB"), std::string::npos);
  // Line ends would normally complete an event; after the error both calls must return nothing.
  EXPECT_TRUE(line.Feed("\n\n").empty());
  EXPECT_TRUE(line.Flush().empty());

  SSEDecoder data;  // many short data lines in one event
  // Each line is 1 MiB plus 7 bytes, far below the line limit, so what grows too long here is the
  // joined data of an event that no blank line ends.
  const std::string dataLine = "data: " + mib + "\n";
  for (int i = 0; i < 17 && !data.err(); ++i) EXPECT_TRUE(data.Feed(dataLine).empty());
  ASSERT_TRUE(data.err());

  SSEDecoder fits;  // just under the limit still decodes
  // The prefix "data: " takes 6 bytes, so the line is exactly kMaxSSEBytes long and its value 6
  // bytes shorter. This pins the limit as inclusive for a line.
  auto evs = fits.Feed("data: " + std::string(kMaxSSEBytes - 6, 'y') + "\n\n");
  ASSERT_FALSE(fits.err());
  ASSERT_EQ(evs.size(), 1u);
}

// A long last event ID followed by many events: each event carries the ID, and all of them hold the one
// text the id line gave instead of a copy each (a copy per event made such a stream cost its ID's length
// times its number of events).
TEST(SSEDecoder, ALongIDIsSharedByTheEventsThatCarryIt) {
  // With 4096 events to follow, a copy of this 512 KiB text in each would come to 2 GiB; shared,
  // it is held once.
  const std::string id(512u << 10, 'i');
  std::string empties;
  for (int i = 0; i < 4096; ++i) empties += "data:\n\n";
  SSEDecoder d;
  EXPECT_TRUE(d.Feed("id: " + id + "\n").empty());
  std::vector<SSEEvent> evs;
  // An empty event is 7 bytes and 1000 is no multiple of 7, so the chunk borders fall at different
  // places within the events: inside the field name as well as between the line ends.
  for (std::size_t at = 0; at < empties.size(); at += 1000) {
    auto got = d.Feed(std::string_view(empties).substr(at, 1000));
    evs.insert(evs.end(), got.begin(), got.end());
  }
  // Fed before the checks below, so that they look at the earlier events after the decoder has
  // already moved on to a new ID.
  auto later = d.Feed("id: 8\ndata: x\n\n");
  ASSERT_EQ(evs.size(), 4096u);
  for (const auto& ev : evs) {
    ASSERT_EQ(ev.Event, "message");
    ASSERT_EQ(ev.Data, "");
    ASSERT_EQ(ev.ID, id);
    // Equal text would hold for copies too; the same address proves that the events share one
    // buffer.
    ASSERT_EQ(ev.ID.data(), evs.front().ID.data()) << "a copy of the ID per event";
  }
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0], (SSEEvent{"message", "x", "8"}));
  EXPECT_EQ(evs.front().ID, id) << "an event keeps its ID when a later id line comes";
}

// exec_id, tty and result are left out while empty, whereas the exit code, the time-out flag, the
// duration and the truncation flag are written even when zero or false. The exact string also pins
// the order of the members.
TEST(SandboxStreamResult, LeavesOutWhatThePathDidNotFill) {
  SandboxStreamResult r;
  r.ExitCode = 3;
  EXPECT_EQ(base::json::dump(base::json::encode(r)),
            R"({"exit_code":3,"timed_out":false,"duration_ms":0,"truncated":false})");
  r.ExecID = "e1";
  r.TTY = true;
  // A set optional counts as filled even when each member of the value in it has its default, so
  // "result" must appear as an object.
  r.Result = SandboxExecResult{};
  auto j = base::json::encode(r);
  EXPECT_EQ(j["exec_id"], "e1");
  EXPECT_EQ(j["tty"], true);
  EXPECT_TRUE(j["result"].is_object());
}

// ---------------------------------------------------------------------------------------------------
// The event-stream request path

using namespace areatest;
using zervtest::ChunkedBody;

// The body is shared with the caller, who may go on writing to it after the reply has been
// registered. The content type can be replaced, for example to add a charset parameter.
Reply eventStream(std::shared_ptr<ChunkedBody> body, std::string contentType = "text/event-stream") {
  return Reply::chunked(200, std::move(contentType), std::move(body));
}

// Collects the events a stream hands out.
struct Collector {
  std::vector<SSEEvent> events;
  // The returned function holds a pointer to this Collector, which must therefore outlive the call
  // that uses it.
  std::function<base::Error(const SSEEvent&)> handler() {
    return [this](const SSEEvent& ev) {
      events.push_back(ev);
      return base::Error();
    };
  }
};

// A debug trace that tests can read.
struct Trace {
  // Held for each append in writer() and each search in has(), so the client may trace from
  // another thread than the test's.
  std::mutex mu;
  std::string text;
  // The writer points back to this Trace, so tests declare the Trace before the client that keeps
  // the writer.
  DebugWriter writer() {
    return [this](std::string_view t) {
      std::lock_guard lock(mu);
      text.append(t);
    };
  }
  bool has(std::string_view part) {
    std::lock_guard lock(mu);
    return text.find(part) != std::string::npos;
  }
};

// Retries is set to 3 on purpose: a stream request that was wrongly repeated would then show as a
// further recorded request.
Client tracedClient(const zervtest::FakeServer& server, Trace& trace, std::shared_ptr<base::http::Transport> http = {}) {
  auto c = Client::New(Options{.APIURL = server.url(), .Token = "tok", .HTTPClient = std::move(http),
                               .UserAgent = "ua/1", .Debug = trace.writer(), .Retries = 3});
  EXPECT_TRUE(c) << c.error().message();
  return c->withSleep([](base::Duration) {});  // retries would not pause; there must be none
}

TEST(StreamSSE, SendsOnceAndHandsOutEveryEvent) {
  API api;
  Trace trace;
  auto c = tracedClient(api.server, trace);
  api.server.on("POST", "/api/streams/s%201",
                eventStream(ChunkedBody::of({"data: 1\n", "\nevent: ping\n\nid: 7\ndata: a", "\ndata: b\n\ndata: end"}),
                            "text/event-stream; charset=utf-8"));
  // The space in the segment has to arrive escaped, as s%201, while the slash before it stays a
  // separator.
  request req{.Method = "POST", .Path = "/streams/" + seg("s 1")};
  req.Query.set("follow", "1");
  req.Body = base::json::Json{{"cmd", "ls"}};
  req.Accept = "ignored/type";  // streamSSE asks for the stream itself
  req.Retry = true;
  Collector got;
  ASSERT_FALSE(c.streamSSE(bg(), req, got.handler()));
  // The first event's blank line is split over two chunks, and "data: end" has no line end at all:
  // it is dispatched because the body ended properly. Its ID "7" is carried over from the event
  // before.
  EXPECT_EQ(got.events, (std::vector<SSEEvent>{{"message", "1", ""}, {"ping", "", ""}, {"message", "a\nb", "7"},
                                               {"message", "end", "7"}}));

  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/streams/s%201?follow=1");
  EXPECT_EQ(reqs[0].body, R"({"cmd":"ls"})");
  EXPECT_EQ(reqs[0].header.get("Accept"), "text/event-stream, application/json");
  EXPECT_EQ(reqs[0].header.get("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header.get("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].header.get("User-Agent"), "ua/1");
  EXPECT_TRUE(trace.has("> POST " + api.server.url() + "/api/streams/s%201?follow=1")) << trace.text;
  EXPECT_TRUE(trace.has("(event stream)")) << trace.text;
  EXPECT_TRUE(trace.has("< event: ping (0 bytes)\n")) << trace.text;
  // The size is that of the event's data: "a\nb" and "end" both have 3 bytes.
  EXPECT_TRUE(trace.has("< event: message (3 bytes)\n")) << trace.text;

  // Without a body there is no Content-Type; an empty stream ends cleanly with no event.
  api.server.clear();
  api.server.on("GET", "/api/empty", eventStream(ChunkedBody::of({})));
  Collector none;
  // No method is given, and the request has to reach the handler registered for GET.
  ASSERT_FALSE(c.streamSSE(bg(), request{.Path = "/empty"}, none.handler()));
  EXPECT_TRUE(none.events.empty());
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_FALSE(api.requests()[0].header.has("Content-Type"));
}

TEST(StreamSSE, AnswersThatAreNoStream) {
  API api;
  Trace trace;
  auto c = tracedClient(api.server, trace);
  struct Case {
    const char* name;
    Reply reply;
    int status;        // of the APIError, 0: none
    const char* text;  // the error's text starts so
  } cases[] = {
      {"404 with an error body", json(R"({"message":"no such sandbox"})", 404), 404, ""},
      {"503 is not retried", json(R"({"message":"busy"})", 503), 503, ""},
      {"JSON instead of a stream", json(R"({"ok":true})"), 0,
       "GET /s: expected an event stream, got application/json"},
      {"no content type", Reply{.status = 200, .body = "data: x\n\n"}, 0, "GET /s: expected an event stream, got "},
      {"letter case of the type counts", Reply{.status = 200, .headers = {{"Content-Type", "Text/Event-Stream"}}}, 0,
       "GET /s: expected an event stream, got Text/Event-Stream"},
  };
  // The entries share one client and one trace, but the server is cleared for each, so the request
  // count below belongs to the entry at hand.
  for (auto& tc : cases) {
    api.server.clear();
    api.server.on("GET", "/api/s", tc.reply);
    Collector got;
    auto err = c.streamSSE(bg(), request{.Path = "/s"}, got.handler());
    EXPECT_TRUE(err) << tc.name;
    // The EXPECT above does not leave the loop, and the checks that follow need an error to look
    // into.
    if (!err) continue;
    EXPECT_TRUE(got.events.empty()) << tc.name;
    // One request also for the 503, although the client is set to 3 retries.
    EXPECT_EQ(api.requests().size(), 1u) << tc.name;
    const auto* apiErr = base::as<APIError>(err);
    if (tc.status != 0) {
      EXPECT_TRUE(apiErr) << tc.name << ": " << err.message();
      if (!apiErr) continue;
      EXPECT_EQ(apiErr->StatusCode, tc.status) << tc.name;
      EXPECT_EQ(apiErr->Method, "GET") << tc.name;
      // An APIError carries the path as the caller gave it, without the "/api" that the server
      // sees.
      EXPECT_EQ(apiErr->Path, "/s") << tc.name;
    } else {
      // A 200 answer that is no stream gives a plain error: there is no failing status to report,
      // so a caller who tests for APIError must not match it.
      EXPECT_FALSE(apiErr) << tc.name;
      EXPECT_TRUE(err.message().starts_with(tc.text)) << tc.name << ": " << err.message();
    }
  }
  EXPECT_TRUE(trace.has("no such sandbox")) << "error bodies are traced";

  // A request that cannot be sent reaches no server.
  api.server.clear();
  // The temporary Collector lives until the end of the full expression, so its handler stays valid
  // during the call. A path with a ".." segment and, below, a method with a space are both refused
  // before anything is sent.
  EXPECT_TRUE(c.streamSSE(bg(), request{.Path = "/a/../b"}, Collector().handler()));
  EXPECT_TRUE(c.streamSSE(bg(), request{.Method = "GE T", .Path = "/s"}, Collector().handler()));
  EXPECT_TRUE(api.requests().empty());
}

TEST(StreamSSE, NoAnswerIsANetworkError) {
  Trace trace;
  std::string url;
  {
    zervtest::FakeServer gone;
    // Only the address is kept; the server ends with this block, so nothing answers there
    // afterwards.
    url = gone.url();
  }
  auto c = Client::New(Options{.APIURL = url, .Debug = trace.writer(), .Retries = 3});
  ASSERT_TRUE(c);
  auto err = c->streamSSE(bg(), request{.Path = "/s", .Query = {}}, Collector().handler());
  const auto* ne = base::as<NetworkError>(err);
  ASSERT_TRUE(ne) << err.message();
  EXPECT_EQ(ne->Method, "GET");
  // Unlike APIError::Path, this is the full URL with the "/api" prefix.
  EXPECT_EQ(ne->URL, url + "/api/s");
  EXPECT_TRUE(trace.has("< error after ")) << trace.text;
}

TEST(StreamSSE, AHandlerErrorEndsTheStreamAtOnce) {
  API api;
  auto c = api.client();
  // The three events arrive in one chunk, so the third is already at hand when the handler fails
  // on the second; it must still not be delivered.
  api.server.on("GET", "/api/s", eventStream(ChunkedBody::of({"data: 1\n\ndata: 2\n\ndata: 3\n\n"})));
  const base::Error stop = base::sentinel("enough");
  std::vector<std::string> seen;
  auto err = c.streamSSE(bg(), request{.Path = "/s"}, [&](const SSEEvent& ev) {
    seen.push_back(ev.Data);
    return ev.Data == "2" ? stop : base::Error();
  });
  // The handler's own error has to be recognisable in the returned one, so that callers can stop a
  // stream with a sentinel and tell this from a failure.
  EXPECT_TRUE(base::is(err, stop)) << err.message();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

// The first event must reach the handler, on the calling thread, while the server still holds the
// rest of the stream back.
TEST(StreamSSE, EventsReachTheHandlerBeforeTheStreamEnds) {
  API api;
  auto c = api.client();
  // The body stays open until end() is called, so an event seen before that cannot be owed to the
  // end of the stream.
  auto body = std::make_shared<ChunkedBody>();
  body->write("data: first\n\n");
  api.server.on("GET", "/api/s", eventStream(body));

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::thread::id handlerThread;
  auto running = std::async(std::launch::async, [&] {
    // Taken inside the task, because that is the thread which calls streamSSE; the test's main
    // thread would be the wrong one to compare with.
    const auto caller = std::this_thread::get_id();
    auto err = c.streamSSE(bg(), request{.Path = "/s"}, [&](const SSEEvent& ev) {
      std::lock_guard lock(mu);
      seen.push_back(ev.Data);
      handlerThread = std::this_thread::get_id();
      EXPECT_EQ(handlerThread, caller);
      cv.notify_all();
      return base::Error();
    });
    return err;
  });
  {
    // The checks in this block are EXPECTs so that the test goes on to end the body. An early
    // return would destroy the std::async future, whose destructor waits for the task, while the
    // stream stayed open.
    std::unique_lock lock(mu);
    // The limit only keeps a broken build from hanging; the event comes at once.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !seen.empty(); }))
        << "no event before the end of the stream";
    EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
  }
  body->write("data: second\n\n");
  body->end();
  EXPECT_FALSE(running.get());
  // Read without the lock: running.get() has waited for the task, which was the only writer.
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

// The stream lasts longer than the HTTP client's whole-request time-out, which it must not inherit.
TEST(StreamSSE, OutlivesTheRequestTimeOut) {
  API api;
  base::http::CurlOptions quick;
  // The second event is delayed by 400 ms, well past these 100 ms, so a stream under the
  // transport's time-out would fail before "late" arrives.
  quick.timeout = std::chrono::milliseconds(100);
  auto c = Client::New(Options{.APIURL = api.server.url(), .HTTPClient = base::http::newCurlTransport(quick),
                               .Retries = -1});
  ASSERT_TRUE(c);
  // Gives each of the two requests a body of its own with the same timing.
  auto slowStream = [] {
    auto body = std::make_shared<ChunkedBody>();
    body->write("data: early\n\n");
    body->write("data: late\n\n", std::chrono::milliseconds(400));
    body->end();
    return body;
  };
  api.server.once("POST", "/api/s", eventStream(slowStream()));
  Collector got;
  auto err = c->streamSSE(bg(), request{.Method = "POST", .Path = "/s"}, got.handler());
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(got.events.size(), 2u);
  EXPECT_EQ(got.events[1].Data, "late");

  // The same answer through the client's own request path runs into the time-out.
  api.server.once("POST", "/api/s", eventStream(slowStream()));
  std::string body;
  // The control for the first half: it shows that the time-out is really in force and that this
  // stream is slow enough to hit it.
  auto timedOut = c->do_(bg(), request{.Method = "POST", .Path = "/s"}, body);
  EXPECT_NE(timedOut.message().find("timed out"), std::string::npos) << timedOut.message();
}

TEST(StreamSSE, ATruncatedStreamIsANetworkError) {
  API api;
  auto c = api.client();
  // The last event is complete, but the body breaks off without its final chunk.
  api.server.on("GET", "/api/s", eventStream(ChunkedBody::of({"data: 1\n\n", "data: 2"}, true)));
  Collector got;
  // At a proper end of the body the unterminated "data: 2" would be dispatched. After a broken
  // transfer it may be incomplete, so the error is returned without it.
  auto err = c.streamSSE(bg(), request{.Path = "/s"}, got.handler());
  const auto* ne = base::as<NetworkError>(err);
  ASSERT_TRUE(ne) << err.message();
  EXPECT_EQ(ne->URL, api.server.url() + "/api/s");
  EXPECT_EQ(got.events, (std::vector<SSEEvent>{{"message", "1", ""}}));  // the unfinished one is not handed out
}

TEST(StreamSSE, CancelMidStream) {
  API api;
  auto c = api.client();
  auto body = std::make_shared<ChunkedBody>();
  body->write("data: 1\n\n");
  api.server.on("GET", "/api/s", eventStream(body));
  auto [ctx, cancel] = base::withCancel(bg());
  std::promise<void> first;
  // A plain int is enough: the task alone changes it, and the test reads it after running.get().
  int events = 0;
  auto running = std::async(std::launch::async, [&, ctx = ctx] {
    return c.streamSSE(ctx, request{.Path = "/s"}, [&](const SSEEvent&) {
      // A promise can be set once and throws on a second call, hence the guard on the first event.
      if (++events == 1) first.set_value();
      return base::Error();
    });
  });
  // The limit only keeps a broken build from hanging; the event comes at once.
  EXPECT_EQ(first.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  cancel();  // while the stream waits for more
  auto err = running.get();
  EXPECT_TRUE(base::is(err, base::ErrCanceled)) << err.message();
  // The transfer broke off because the caller wanted it to, so the error must not pass for a
  // network failure.
  EXPECT_FALSE(base::as<NetworkError>(err)) << err.message();
  EXPECT_EQ(events, 1);
  body->end();  // lets the server's thread go
}

TEST(StreamSSE, AnEndlessLineEndsTheStream) {
  API api;
  auto c = api.client();
  auto body = std::make_shared<ChunkedBody>();
  body->write("data: ok\n\n");
  // The line is 7 bytes over the limit and has no line end. As the body stays open too, the length
  // alone can end the call.
  body->write("data: " + std::string(kMaxSSEBytes + 1, 'x'));  // and the stream stays open
  api.server.on("GET", "/api/s", eventStream(body));
  // The deadline only keeps a broken build from waiting forever.
  auto [ctx, cancel] = base::withTimeout(bg(), std::chrono::seconds(30));
  Collector got;
  auto err = c.streamSSE(ctx, request{.Path = "/s"}, got.handler());
  cancel();
  body->end();
  ASSERT_TRUE(err);
  // The text tells the limit's error from that of the deadline, which would also satisfy the check
  // above.
  EXPECT_NE(err.message().find("16 MiB"), std::string::npos) << err.message();
  // The event completed before the long line is still delivered.
  EXPECT_EQ(got.events.size(), 1u);
}

// ---------------------------------------------------------------------------------------------------
// Streamed commands

// What one streamed run produced: the outcome, the two outputs and each OnStart call.
struct StreamRun {
  SandboxStreamOutcome outcome;
  std::string out, err;
  std::vector<std::string> starts;
};

// Runs one exec whose whole event stream is `events`, sent as a single chunk, after clearing the
// server of the previous run. Without sinks both writers stay empty, but OnStart is still
// recorded. writeErr is what the Stdout sink returns; the default, an empty error, means success.
StreamRun runStream(Client& c, API& api, const std::string& events, bool withSinks = true,
                    base::Error writeErr = {}) {
  api.server.clear();
  api.server.on("POST", "/api/sandboxes/sb/exec", eventStream(ChunkedBody::of({events})));
  StreamRun run;
  SandboxStream stream;
  if (withSinks) {
    stream.Stdout = [&](std::string_view b) {
      // Appended before writeErr is returned, so run.out also shows the chunk on which the sink
      // failed.
      run.out.append(b);
      return writeErr;
    };
    stream.Stderr = [&](std::string_view b) {
      run.err.append(b);
      return base::Error();
    };
  }
  stream.OnStart = [&](const std::string& id) { run.starts.push_back(id); };
  run.outcome = StreamSandboxExec(c, bg(), "sb", SandboxExecInput{.Cmd = "ls"}, stream);
  return run;
}

TEST(StreamSandbox, FoldsTheEventsIntoOneResult) {
  API api;
  auto c = api.client();
  // Each fold rule has an event here: a second "start" replaces the ID, valid base64 wins over the
  // text "bad", invalid base64 falls back to "there", and both the unknown "noise" and the unnamed
  // event are passed over. "result" follows "exit", so reading must not stop at "exit".
  auto run = runStream(c, api,
                       sse("start", R"({"exec_id":"e1"})") + sse("stdout", R"({"data":"hi "})") +
                           sse("stderr", R"({"data":"bad","data_base64":"ZXJy"})") + sse("noise", "{}") +
                           ": a comment\ndata: an unnamed event\n\n" + sse("start", R"({"exec_id":"e2"})") +
                           sse("stdout", R"({"data":"there","data_base64":"not base64!"})") +
                           sse("exit", R"({"exit_code":3,"timed_out":true,"duration_ms":12345678901,"truncated":true})") +
                           sse("result", R"({"exit_code":3,"stdout":"hi there"})"));
  ASSERT_FALSE(run.outcome.err) << run.outcome.err.message();
  ASSERT_TRUE(run.outcome.result);
  const auto& r = *run.outcome.result;
  EXPECT_EQ(r.ExecID, "e2");
  EXPECT_EQ(run.starts, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(run.out, "hi there");
  EXPECT_EQ(run.err, "err");
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_TRUE(r.TimedOut);
  // The value does not fit into 32 bits, so a narrower type on the way would change it.
  EXPECT_EQ(r.DurationMS, 12345678901);
  EXPECT_TRUE(r.Truncated);
  EXPECT_FALSE(r.TTY);
  ASSERT_TRUE(r.Result.has_value());  // it came after "exit"
  EXPECT_EQ(r.Result->Stdout, "hi there");
}

TEST(StreamSandbox, EndsOfARun) {
  API api;
  auto c = api.client();
  // Reused below to show that an exit already received does not shield a run from a later "error"
  // or an undecodable "result".
  const std::string exit0 = sse("exit", R"({"exit_code":0})");
  struct Case {
    const char* name;
    std::string events;
    bool withSinks;
    int status;        // of the APIError; 0: another error, -1: none
    const char* text;  // the error's text, or how it starts
    std::string out;   // written to Stdout before the end
  } cases[] = {
      {"exit then the end", sse("stdout", R"({"data":"a"})") + exit0, true, -1, "", "a"},
      {"no events at all", "", true, 0, "POST /sandboxes/sb/exec: the event stream ended before the command exited", ""},
      {"output without exit", sse("stdout", R"({"data":"a"})"), true, 0,
       "POST /sandboxes/sb/exec: the event stream ended before the command exited", "a"},
      {"error with a reason and no status", sse("error", R"({"message":"boom","reason":"oom","status":0})"), true, 502,
       "boom (oom)", ""},
      {"error with its status", sse("error", R"({"message":"busy","status":409})"), true, 409, "busy", ""},
      {"error with a wrongly typed status", sse("error", R"({"message":"m","status":"x"})"), true, 502, "m", ""},
      {"error with a wrongly typed message", sse("error", R"({"message":1,"reason":"r","status":410})"), true, 410,
       " (r)", ""},
      {"error whose data is no JSON", sse("error", "oops"), true, 502, "", ""},
      {"error after exit still ends the run", exit0 + sse("error", R"({"message":"late"})"), true, 502, "late", ""},
      {"output that is no JSON", sse("stdout", "raw"), true, 0, "decode stdout event: ", ""},
      {"output that is no JSON, without sinks", sse("stderr", "[1]"), false, 0, "decode stderr event: ", ""},
      {"result that does not decode", exit0 + sse("result", R"({"exit_code":"x"})"), true, 0, "decode result event: ",
       ""},
      {"exit that does not decode", sse("exit", R"({"exit_code":true})"), true, 0, "decode exit event: ", ""},
  };
  for (auto& tc : cases) {
    auto run = runStream(c, api, tc.events, tc.withSinks);
    const auto& err = run.outcome.err;
    // Checked before the split by status, since output that came before an error must have been
    // written as well.
    EXPECT_EQ(run.out, tc.out) << tc.name;
    if (tc.status < 0) {
      EXPECT_FALSE(err) << tc.name << ": " << err.message();
      continue;
    }
    EXPECT_TRUE(err) << tc.name;
    if (!err) continue;
    const auto* apiErr = base::as<APIError>(err);
    if (tc.status > 0) {
      EXPECT_TRUE(apiErr) << tc.name << ": " << err.message();
      if (!apiErr) continue;
      EXPECT_EQ(apiErr->StatusCode, tc.status) << tc.name;
      EXPECT_EQ(apiErr->Method, "POST") << tc.name;
      EXPECT_EQ(apiErr->Path, "/sandboxes/sb/exec") << tc.name;
      // Compared in full, so an added or missing " (reason)" shows. With a message of the wrong
      // type it is read as empty, which leaves just " (r)".
      EXPECT_EQ(apiErr->Message, tc.text) << tc.name;
    } else {
      EXPECT_FALSE(apiErr) << tc.name;
      // Only the start is compared: after "decode EVENT event: " comes the decoder's own wording.
      EXPECT_TRUE(err.message().starts_with(tc.text)) << tc.name << ": " << err.message();
    }
  }

  // A sink's failure ends the run with that error; what came before stays in the result.
  const base::Error full = base::sentinel("disk full");
  // The sink fails on "stdout", before the "exit" that follows. The run must return the sink's
  // error rather than a success, and keep the ID that "start" had set.
  auto run = runStream(c, api, sse("start", R"({"exec_id":"e9"})") + sse("stdout", R"({"data":"a"})") + exit0, true,
                       full);
  EXPECT_TRUE(base::is(run.outcome.err, full)) << run.outcome.err.message();
  ASSERT_TRUE(run.outcome.result);
  EXPECT_EQ(run.outcome.result->ExecID, "e9");

  // The stream's own failures come back as they are.
  api.server.clear();
  api.server.on("POST", "/api/sandboxes/sb/exec", json(R"({"message":"gone"})", 404));
  // The 404 arrives before any event; it must surface as the APIError of the request, not as a
  // stream that ended without "exit".
  auto missing = StreamSandboxExec(c, bg(), "sb", {}, {});
  const auto* apiErr = base::as<APIError>(missing.err);
  ASSERT_TRUE(apiErr) << missing.err.message();
  EXPECT_EQ(apiErr->StatusCode, 404);
}

TEST(StreamSandbox, AlwaysAsksForTheStream) {
  API api;
  auto c = api.client();
  // One reply serves both paths. An "exit" with an empty object is enough for a clean end, as its
  // members may be missing.
  api.server.fallback([](const RecordedRequest&) { return eventStream(ChunkedBody::of({sse("exit", "{}")})); });
  // Stream is set to false here, yet the body below has "stream":true: the call overrides the
  // caller's value.
  ASSERT_FALSE(StreamSandboxExec(c, bg(), "s 1", SandboxExecInput{.Cmd = {"ls", "-l"}, .Stream = false}, {}).err);
  ASSERT_FALSE(StreamSandboxRun(c, bg(), "s 1", SandboxRunInput{.Code = "print(1)", .Language = "python"}, {}).err);
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/sandboxes/s%201/exec");
  EXPECT_EQ(reqs[0].body, R"({"cmd":["ls","-l"],"stream":true})");
  EXPECT_EQ(reqs[1].target, "/api/sandboxes/s%201/run");
  // The raw string needs the delimiter x because the JSON contains )" after print(1, which would
  // end a plain one.
  EXPECT_EQ(reqs[1].body, R"x({"code":"print(1)","language":"python","stream":true})x");
  EXPECT_EQ(reqs[1].header.get("Accept"), "text/event-stream, application/json");
}

}  // namespace
}  // namespace zerv
