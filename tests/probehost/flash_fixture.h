/*
 * Each test writes the chip's starting bytes to chip.bin, starts one or more sessions through
 * run(), then reads the same file back to compare. Successive runs within a test share that file
 * and the journal folder, so they act on one chip until the test writes it again. The free
 * functions make image contents that are the same on every run.
 */
#pragma once
// Sessions on the bench whose flash lives in a file of the test's own: the
// chip before a run, the images it is given, what it holds after.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "probehost/image/image.h"
#include "tests/common/temp_dir.h"
#include "tests/probehost/cli_support.h"

namespace {

class ProbehostFlash : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir_.file(name); }
    // A failed write is recorded without stopping the test, and the path is returned either way.
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string error;
        EXPECT_TRUE(probehost::write_file(path(name), bytes.data(), bytes.size(), error)) << error;
        return path(name);
    }
    std::string text_file(const std::string& name, const std::string& text) {
        return file(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The chip's flash before the run.
    void chip(size_t size, uint8_t value) { file("chip.bin", std::vector<uint8_t>(size, value)); }
    std::vector<uint8_t> chip() const {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(probehost::read_file(path("chip.bin"), bytes, error)) << error;
        return bytes;
    }
    // The flash journals of the runs go to the test's own folder.
    std::string state_dir() const { return path("state"); }
    // `env` is joined straight onto the next assignment, so when not empty it must end in a space.
    Result run(const std::string& board, const std::string& args, const std::string& env = "") {
        return probehost("--sim " + board + " " + args,
                         env + "PROBESIM_FLASH_FILE=\"" + path("chip.bin") +
                             "\" PROBEHOST_STATE_DIR=\"" + state_dir() + "\" ");
    }

    TempDir dir_{"probehost_flash"};
};

// 256 * 13 is 0 modulo 256, so i >> 8 keeps the pattern from repeating every 256 bytes: with seed
// 5, byte 0 is 5 and byte 256 is 6.
std::vector<uint8_t> bytes_of(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return v;
}

// Intel HEX of blocks (each below 64 KB within its segment).
std::string hex_of(const std::vector<probehost::ImageBlock>& blocks) {
    std::string out;
    auto record = [&](uint32_t address, uint8_t type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> r{static_cast<uint8_t>(data.size()),
                               static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                               type};
        r.insert(r.end(), data.begin(), data.end());
        uint8_t sum = 0;
        for (uint8_t b : r)
            sum = static_cast<uint8_t>(sum + b);
        // The checksum brings the record's byte sum to 0 modulo 256: the end record 00 00 00 01
        // gets FF.
        r.push_back(static_cast<uint8_t>(-sum));
        out += ':';
        for (uint8_t b : r) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", b);
            out += two;
        }
        out += '\n';
    };
    for (const probehost::ImageBlock& b : blocks) {
        // Data records carry only 16 address bits; this one gives the upper half, 0x2000 for a
        // block at 0x20001000. It is written once per block, so an offset passing 0xFFFF would
        // wrap to the segment's start.
        record(0, 4, {static_cast<uint8_t>(b.start >> 24), static_cast<uint8_t>(b.start >> 16)});
        for (size_t i = 0; i < b.bytes.size(); i += 16) {
            const size_t n = std::min<size_t>(16, b.bytes.size() - i);
            record(static_cast<uint32_t>((b.start + i) & 0xFFFF), 0,
                   std::vector<uint8_t>(b.bytes.begin() + i, b.bytes.begin() + i + n));
        }
    }
    record(0, 1, {});
    return out;
}

} // namespace
