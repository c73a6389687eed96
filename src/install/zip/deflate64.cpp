/*
 * Decodes a Deflate64 stream pulled from a caller's source and pushes the output to a caller's
 * sink. Malformed input fails with an "Invalid Deflate64 data" message. Inflater reads bits
 * through a 64-bit buffer refilled from the source's chunks, reads each block header, and decodes
 * literal, length and distance symbols with Huffman tables. Output goes into one heap buffer that
 * keeps the last 64 KiB as the back-reference window. Once a chunk has piled up past it, the bytes
 * go to the sink and the window slides to the front.
 */
#include "install/zip/deflate64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace corvane {

namespace {

// The farthest distance symbol, base 49153 with 14 extra bits, reaches 49153 + 16383 = 65536 bytes
// back, so this many bytes must stay behind the write position.
constexpr std::size_t kWindow = 65536;
// The longest match: length index 28 has base 3 and 16 extra bits, so 3 + 65535 = 65538.
constexpr std::size_t kMaxMatch = 65538;
// Decoded bytes are handed to the sink in pieces of this size, keeping the last window behind.
constexpr std::size_t kChunk = 256 * 1024;
// Room past the flush point for one whole match plus the 8-byte overrun of the fast copy.
constexpr std::size_t kBufferSize = kWindow + kChunk + kMaxMatch + 16;

// No Deflate code is longer than 15 bits; build and the slow decode path both stop there.
constexpr int kMaxBits = 15;
// Codes of up to 10 bits resolve with one look-up in a 1024-entry table.
constexpr int kFastBits = 10;

// Indexed by length symbol minus 257. The last entry, base 3 with 16 extra bits, covers lengths 3
// to 65538.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Indexed by distance symbol. All 32 symbols are valid, and the last two cover distances 32769 to
// 65536.
constexpr std::uint32_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                             49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of the 19 code-length symbols; symbols that
// are not sent stay 0.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

std::unexpected<Error> corrupt(const char* why) {
    return fail(std::string("Invalid Deflate64 data: ") + why);
}

// A canonical Huffman code: codes up to kFastBits long are found with one table look-up; the
// rare longer ones are decoded bit by bit from the code's counts.
class Huffman {
public:
    // False when the lengths do not form a usable code (over-subscribed, or incomplete with
    // more than one code).
    bool build(const std::uint8_t* lengths, int count) {
        // count_[len] becomes the number of symbols with each length. Zero-length symbols are
        // counted and then cleared, since they get no code.
        count_.fill(0);
        for (int i = 0; i < count; ++i) ++count_[lengths[i]];
        count_[0] = 0;
        // left is the number of codes of the current length still free. Lengths {1,2,2} give
        // 2-1=1, then 2-2=0, which is complete. Lengths {1,1,2} give 0, then -1, and fail.
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - count_[len];
            if (left < 0) return false;
        }
        // An incomplete code is accepted only when at most one symbol has a length, such as a
        // single distance code of length 1.
        const int used = count - std::count(lengths, lengths + count, std::uint8_t{0});
        if (left > 0 && used > 1) return false;

        // offset[len] is where that length's symbols start in symbols_. This sorts symbols_ by
        // length and, within a length, by symbol value, which is canonical order.
        std::array<std::uint16_t, kMaxBits + 2> offset{};
        for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = offset[len] + count_[len];
        for (int i = 0; i < count; ++i)
            if (lengths[i]) symbols_[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);

        // A slot left 0 means either a code longer than 10 bits or bits that start no code; decode
        // tells the two apart on its slow path.
        fast_.fill(0);
        std::uint32_t code = 0;
        int index = 0;
        // Canonical codes rise by one per symbol within a length and double between lengths, while
        // index walks symbols_ in step.
        for (int len = 1; len <= kMaxBits; ++len, code <<= 1) {
            for (int k = 0; k < count_[len]; ++k, ++code, ++index) {
                if (len > kFastBits) continue;
                // Deflate sends codes most significant bit first; the bit buffer holds them reversed.
                std::uint32_t reversed = 0;
                for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
                const std::uint32_t entry = (static_cast<std::uint32_t>(len) << 16) | symbols_[index];
                // Each short code fills every slot whose low len bits equal it, so a 3-bit code
                // lands in 1024/8 = 128 slots. The entry packs the length above bit 16 and the
                // symbol below it.
                for (std::uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len) fast_[fill] = entry;
            }
        }
        return true;
    }

    // The symbol at the front of `bits` (the next bits of the stream, first bit lowest) and its
    // length; length 0 when `available` bits hold no complete code.
    std::pair<int, int> decode(std::uint64_t bits, int available) const {
        const std::uint32_t entry = fast_[bits & ((1u << kFastBits) - 1)];
        const int len = static_cast<int>(entry >> 16);
        // A short code whose bits have not all arrived counts as no code, so the caller can refill
        // or report the truncation.
        if (len != 0) return len <= available ? std::pair{static_cast<int>(entry & 0xffff), len} : std::pair{0, 0};
        // The slow path is a canonical decode one bit at a time. first is the first code of length
        // l, and index is the symbols_ position of that length's first symbol.
        int code = 0, first = 0, index = 0;
        for (int l = 1; l <= kMaxBits && l <= available; ++l) {
            code |= static_cast<int>((bits >> (l - 1)) & 1u);
            const int count = count_[l];
            if (code - first < count) return {symbols_[index + code - first], l};
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return {0, 0};
    }

private:
    // Index 0 stays 0 after build.
    std::array<std::uint16_t, kMaxBits + 1> count_{};
    // 288 covers the largest alphabet, the fixed literal/length code.
    std::array<std::uint16_t, 288> symbols_{};
    std::array<std::uint32_t, 1u << kFastBits> fast_{};
};

// Holds all the state of one decode: the bit reader over the source's chunks, the output buffer
// with its window, and the fixed tables built on first use.
class Inflater {
public:
    // The output buffer is allocated once. Source and sink are held by reference, so they must
    // outlive the Inflater.
    Inflater(const Inflate64Source& source, const Inflate64Sink& sink)
        : source_(source), sink_(sink), out_(new std::uint8_t[kBufferSize]) {}

    [[nodiscard]] Status run() {
        for (bool last = false; !last;) {
            // Each block starts with 3 bits: a last-block flag, then a 2-bit type. Type 3 is
            // rejected.
            if (auto ok = need(3); !ok) return ok;
            last = take(1);
            const auto type = take(2);
            Status block;
            if (type == 0) block = stored_block();
            else if (type == 1) block = fixed_block();
            else if (type == 2) block = dynamic_block();
            else return corrupt("invalid block type");
            if (!block) return block;
        }
        // Bytes still in the buffer after the last block go out here, because make_room only
        // flushes once a full chunk has piled up.
        return flush(pos_);
    }

private:
    // Tops the bit buffer up to at least 56 bits, or to whatever the input still holds.
    [[nodiscard]] Status refill() {
        // An empty chunk from the source marks the end of input. After that, refill returns with
        // fewer bits and the caller decides whether that is truncation.
        while (bit_count_ <= 56) {
            if (in_ == in_end_) {
                if (input_done_) return {};
                auto chunk = source_();
                if (!chunk) return fail(chunk.error());
                if (chunk->empty()) {
                    input_done_ = true;
                    return {};
                }
                in_ = chunk->data();
                in_end_ = in_ + chunk->size();
            }
            // With 8 input bytes at hand, one load adds as many whole bytes as fit. With 3 bits
            // held, (63-3)>>3 = 7 bytes move in_ forward, and 3 | 56 = 59 = 3 + 56 bits are
            // counted.
            if (in_end_ - in_ >= 8 && bit_count_ < 56) {
                std::uint64_t word;
                std::memcpy(&word, in_, 8);
                bits_ |= word << bit_count_;
                in_ += (63 - bit_count_) >> 3;
                bit_count_ |= 56;
                // Bits of the byte that was loaded but not counted come again with the next load.
                bits_ &= (std::uint64_t{1} << bit_count_) - 1;
            } else {
                // Near the end of a chunk, or with exactly 56 bits held, bytes are added one at a
                // time.
                bits_ |= static_cast<std::uint64_t>(*in_++) << bit_count_;
                bit_count_ += 8;
            }
        }
        return {};
    }

    // Guarantees that n bits are held, refilling first. Fewer bits after the refill means the
    // input ended mid-stream.
    [[nodiscard]] Status need(int n) {
        if (bit_count_ >= n) return {};
        if (auto ok = refill(); !ok) return ok;
        if (bit_count_ < n) return corrupt("the data ends before its last block");
        return {};
    }

    // Removes n bits from the front, lowest bit first. The caller must have ensured that n bits
    // are held, and take(0) returns 0, as zero extra bits need.
    std::uint32_t take(int n) {
        const auto value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
        bits_ >>= n;
        bit_count_ -= n;
        return value;
    }

    [[nodiscard]] Result<int> symbol(const Huffman& code) {
        // Refills only below 15 bits, the longest code, so the decoder sees a whole code whenever
        // the input still has one.
        if (bit_count_ < kMaxBits) {
            if (auto ok = refill(); !ok) return fail(ok.error());
        }
        const auto [value, len] = code.decode(bits_, bit_count_);
        // Holding 15 bits that match no code means the data is invalid; holding fewer means the
        // input ran out.
        if (len == 0) return bit_count_ >= kMaxBits ? corrupt("invalid code") : corrupt("the data ends before its last block");
        bits_ >>= len;
        bit_count_ -= len;
        return value;
    }

    // Hands everything up to `end` to the sink.
    [[nodiscard]] Status flush(std::size_t end) {
        // flushed_ records what the sink already has, so no byte is sent twice and a call with
        // nothing new sends nothing.
        if (end > flushed_) {
            if (auto ok = sink_(std::span<const std::uint8_t>(out_.get() + flushed_, end - flushed_)); !ok) return ok;
            flushed_ = end;
        }
        return {};
    }

    // Once a chunk has piled up: out it goes, and the last window slides to the front.
    [[nodiscard]] Status make_room() {
        // Called before each literal or match, so pos_ passes 65536 + 262144 = 327680 by at most
        // one 65538-byte match plus the 8-byte copy overrun, which kBufferSize leaves room for.
        if (pos_ < kWindow + kChunk) return {};
        if (auto ok = flush(pos_); !ok) return ok;
        // With pos_ at 330000, the bytes 264464 to 329999 move to 0 through 65535.
        std::memmove(out_.get(), out_.get() + pos_ - kWindow, kWindow);
        pos_ = kWindow;
        // The window bytes were already sent, so flushed_ starts at the new pos_.
        flushed_ = kWindow;
        return {};
    }

    [[nodiscard]] Status stored_block() {
        // Stored data starts on a byte boundary, so the 0 to 7 leftover bits of the partly read
        // byte are dropped.
        take(bit_count_ % 8);
        if (auto ok = need(32); !ok) return ok;
        const auto length = take(16);
        const auto complement = take(16);
        // The length must equal the one's complement of the next 16 bits; length 5 pairs with
        // 0xfffa.
        if ((length ^ 0xffff) != complement) return corrupt("stored block length does not match its complement");
        for (std::uint32_t left = length; left > 0;) {
            if (auto ok = make_room(); !ok) return ok;
            // Whole bytes already in the bit buffer are used first. Only once the buffer is empty
            // are bytes copied straight from the current chunk.
            if (bit_count_ >= 8) {
                out_[pos_++] = static_cast<std::uint8_t>(take(8));
                ++total_;
                --left;
                continue;
            }
            if (in_ == in_end_) {
                // With the chunk used up, need(8) fetches the next chunk into the bit buffer, or
                // fails if the input has ended.
                if (auto ok = need(8); !ok) return ok;
                continue;
            }
            // Each copy is capped by the room left in out_ and by the bytes left in this chunk.
            // make_room flushes on the next turn when needed.
            const auto room = kWindow + kChunk + kMaxMatch - pos_;
            const auto n = std::min<std::size_t>({left, static_cast<std::size_t>(in_end_ - in_), room});
            std::memcpy(out_.get() + pos_, in_, n);
            in_ += n;
            pos_ += n;
            total_ += n;
            left -= static_cast<std::uint32_t>(n);
        }
        return {};
    }

    [[nodiscard]] Status fixed_block() {
        // The fixed tables are built on the first fixed block and reused after that.
        if (!fixed_ready_) {
            std::array<std::uint8_t, 288 + 32> lengths{};
            std::fill(lengths.begin(), lengths.begin() + 144, 8);
            std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
            std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
            std::fill(lengths.begin() + 280, lengths.begin() + 288, 8);
            std::fill(lengths.begin() + 288, lengths.end(), 5);
            // These lengths form complete codes (144/256 + 112/512 + 24/128 + 8/256 = 1, and 32/32
            // for distances), so build always succeeds here.
            fixed_literals_.build(lengths.data(), 288);
            fixed_distances_.build(lengths.data() + 288, 32);
            fixed_ready_ = true;
        }
        return codes(fixed_literals_, fixed_distances_);
    }

    [[nodiscard]] Status dynamic_block() {
        // The header takes 14 bits: the literal/length count minus 257 (5 bits), the distance
        // count minus 1 (5 bits) and the code-length count minus 4 (4 bits).
        if (auto ok = need(14); !ok) return ok;
        const int literal_count = static_cast<int>(take(5)) + 257;
        const int distance_count = static_cast<int>(take(5)) + 1;
        const int length_count = static_cast<int>(take(4)) + 4;
        // 5 bits allow up to 288 literal/length codes, but more than 286 is refused. All 32
        // distance counts are valid.
        if (literal_count > 286) return corrupt("too many length or literal codes");

        std::array<std::uint8_t, 19> code_lengths{};
        for (int i = 0; i < length_count; ++i) {
            if (auto ok = need(3); !ok) return ok;
            code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take(3));
        }
        Huffman length_code;
        if (!length_code.build(code_lengths.data(), 19)) return corrupt("invalid code lengths code");

        // Literal/length and distance lengths are read as one run, so a repeat may cross from one
        // set into the other.
        std::array<std::uint8_t, 286 + 32> lengths{};
        const int total = literal_count + distance_count;
        for (int i = 0; i < total;) {
            auto sym = symbol(length_code);
            if (!sym) return fail(sym.error());
            if (*sym < 16) {
                lengths[i++] = static_cast<std::uint8_t>(*sym);
                continue;
            }
            std::uint8_t value = 0;
            int repeat = 0;
            // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18
            // writes 11 to 138 zeros.
            if (*sym == 16) {
                if (i == 0) return corrupt("repeat of a length with none before it");
                value = lengths[i - 1];
                if (auto ok = need(2); !ok) return ok;
                repeat = 3 + static_cast<int>(take(2));
            } else if (*sym == 17) {
                if (auto ok = need(3); !ok) return ok;
                repeat = 3 + static_cast<int>(take(3));
            } else {
                if (auto ok = need(7); !ok) return ok;
                repeat = 11 + static_cast<int>(take(7));
            }
            // A repeat that runs past the declared count is malformed.
            if (i + repeat > total) return corrupt("too many code lengths");
            std::fill(lengths.begin() + i, lengths.begin() + i + repeat, value);
            i += repeat;
        }
        // Without a code for symbol 256, the block could never end.
        if (lengths[256] == 0) return corrupt("no end-of-block code");
        Huffman literals, distances;
        if (!literals.build(lengths.data(), literal_count)) return corrupt("invalid literal/length code");
        if (!distances.build(lengths.data() + literal_count, distance_count)) return corrupt("invalid distance code");
        return codes(literals, distances);
    }

    // Decodes literal/length symbols until 256 ends the block. A literal goes straight into out_,
    // and a length is followed by a distance and copied from the window.
    [[nodiscard]] Status codes(const Huffman& literals, const Huffman& distances) {
        for (;;) {
            if (auto ok = make_room(); !ok) return ok;
            auto sym = symbol(literals);
            if (!sym) return fail(sym.error());
            if (*sym < 256) {
                out_[pos_++] = static_cast<std::uint8_t>(*sym);
                ++total_;
                continue;
            }
            if (*sym == 256) return {};
            const int index = *sym - 257;
            // Symbols 286 and 287 exist only in the fixed code and are never valid.
            if (index >= 29) return corrupt("invalid length symbol");
            if (auto ok = need(kLengthExtra[index]); !ok) return ok;
            // Symbol 266 is index 9, with base 13 and 1 extra bit, so its length is 13 or 14.
            const std::size_t length = kLengthBase[index] + take(kLengthExtra[index]);

            auto dist_sym = symbol(distances);
            if (!dist_sym) return fail(dist_sym.error());
            if (auto ok = need(kDistanceExtra[*dist_sym]); !ok) return ok;
            const std::size_t distance = kDistanceBase[*dist_sym] + take(kDistanceExtra[*dist_sym]);
            // total_ counts every byte decoded, so a match may reach back to the first output byte
            // but never before it.
            if (distance > total_) return corrupt("distance too far back");
            copy_match(distance, length);
        }
    }

    // A match may overlap its own output, which is how runs repeat.
    void copy_match(std::size_t distance, std::size_t length) {
        std::uint8_t* to = out_.get() + pos_;
        const std::uint8_t* from = to - distance;
        pos_ += length;
        total_ += length;
        // Each 8-byte load at distance 8 or more reads only bytes already written. The last store
        // can run up to 7 bytes past the match: length 10 writes 16 bytes, 6 of them beyond it,
        // into later-overwritten space or the buffer's spare bytes.
        if (distance >= 8) {
            // Each 8-byte piece is read only after the bytes it overlaps were written.
            for (std::size_t done = 0; done < length; done += 8) std::memcpy(to + done, from + done, 8);
        } else if (distance == 1) {
            // Distance 1 repeats the previous byte length times.
            std::memset(to, *from, length);
        } else {
            // Distances 2 to 7 go byte by byte, so each byte reads one written earlier; distance 2
            // over "ab" gives "ababab".
            for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
        }
    }

    const Inflate64Source& source_;
    const Inflate64Sink& sink_;
    // Holds the 64 KiB window, then up to one chunk of new output, then room for one match and the
    // copy overrun.
    std::unique_ptr<std::uint8_t[]> out_;
    std::size_t pos_ = 0;      // next write position in out_
    std::size_t flushed_ = 0;  // out_ up to here went to the sink
    std::uint64_t total_ = 0;  // bytes decoded so far: the limit of every distance
    // The current source chunk, not yet moved into bits_; in_ == in_end_ means it is used up.
    const std::uint8_t* in_ = nullptr;
    const std::uint8_t* in_end_ = nullptr;
    // Set once the source returns an empty chunk, after which the source is not called again.
    bool input_done_ = false;
    // Stream bits not yet consumed, with the next bit in bit 0; bit_count_ says how many are
    // valid.
    std::uint64_t bits_ = 0;
    int bit_count_ = 0;
    bool fixed_ready_ = false;
    Huffman fixed_literals_, fixed_distances_;
};

}  // namespace

// A new Inflater per call, so each stream starts with an empty window and no state carried over.
Status inflate64(const Inflate64Source& source, const Inflate64Sink& sink) {
    return Inflater(source, sink).run();
}

}  // namespace corvane
