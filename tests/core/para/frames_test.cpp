/*
 * Checks the message framing. encode_frame turns a JSON object into a byte frame, and FrameDecoder
 * buffers fed bytes and hands out one object per complete frame through next(). has_frame tells
 * whether enough bytes are present to judge the next frame. failed and error report a malformed
 * frame, after which the decoder yields nothing more.
 */
#include "utils/para/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::para {
namespace {

using Json = nlohmann::json;

TEST(Frames, MessagesSurviveAnySplitOfTheStream) {
    const std::vector<Json> messages = {
        {{"action", "sync"}, {"status", "progress"}, {"data", {{"msg", "ünïcode ✓"}}}, {"percentage", 0.5}},
        {{"command", "x"}},
        {{"deep", {{"list", {1, 2, {{"a", nullptr}}}}}}},
    };
    std::string stream;
    for (const auto& m : messages) {
        stream += encode_frame(m);
    }
    // Piece sizes from one byte upward cut frames, length fields and multi-byte characters at
    // every offset; 4096 exceeds the stream, so it is fed whole. next() is drained after each feed
    // because one piece may complete several frames.
    for (std::size_t piece : {1u, 2u, 3u, 5u, 64u, 4096u}) {
        SCOPED_TRACE(piece);
        FrameDecoder decoder;
        std::vector<Json> out;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            decoder.feed(std::string_view(stream).substr(at, piece));
            while (auto m = decoder.next()) {
                out.push_back(*m);
            }
        }
        EXPECT_EQ(out, messages);
        EXPECT_FALSE(decoder.failed());
        // Nothing may be left buffered once all frames are out.
        EXPECT_EQ(decoder.buffered(), 0u);
    }
}

TEST(Frames, InvalidUtf8IsReplacedInsteadOfFailing) {
    std::string frame = encode_frame({{"msg", std::string("bad \xff byte")}});
    FrameDecoder decoder;
    decoder.feed(frame);
    auto m = decoder.next();
    ASSERT_TRUE(m);
    // The invalid byte becomes the three-byte replacement sequence, and the rest of the text
    // survives.
    EXPECT_EQ((*m)["msg"], "bad \xEF\xBF\xBD byte");
}

TEST(Frames, MalformedFramesStopTheDecoder) {
    struct Row {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"zero length", std::string("\0\0\0\0", 4), "announces 0 bytes"},
        {"oversized", std::string("\x01\0\0\x04", 4), "announces 67108865 bytes"},
        {"bad json", std::string("\x02\0\0\0{]", 6), "valid JSON"},
        {"number", std::string("\x01\0\0\0" "7", 5), "number instead of an object"},
        {"trailing junk", std::string("\x04\0\0\0{}{}", 8), "valid JSON"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FrameDecoder decoder;
        // A valid frame follows each bad one to show the failure is final: the valid frame is
        // never decoded.
        decoder.feed(row.bytes + encode_frame({{"after", true}}));
        // has_frame is true because the bad frame is complete enough to judge, yet next() returns
        // nothing.
        EXPECT_TRUE(decoder.has_frame());
        EXPECT_FALSE(decoder.next());
        EXPECT_TRUE(decoder.failed());
        EXPECT_NE(decoder.error().find(row.reason), std::string::npos) << decoder.error();
        EXPECT_FALSE(decoder.next()) << "nothing is decoded after a malformed frame";
    }
}

TEST(Frames, IncompleteFrameWaitsForMoreBytes) {
    std::string frame = encode_frame({{"a", 1}});
    FrameDecoder decoder;
    // One byte short is neither a frame nor a failure; the decoder just waits.
    decoder.feed(frame.substr(0, frame.size() - 1));
    EXPECT_FALSE(decoder.has_frame());
    EXPECT_FALSE(decoder.next());
    EXPECT_FALSE(decoder.failed());
    decoder.feed(frame.substr(frame.size() - 1));
    EXPECT_EQ(decoder.next(), (Json{{"a", 1}}));
}

}  // namespace
}  // namespace zv::para
