#pragma once
// A fresh target context, a scratch folder, flash algorithm files with chosen
// descriptions and a toolkit flash folder for the setup dialog's tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/common/temp_dir.h"
#include "tests/common/test_files.h"

struct algo_fixture {
    const char* text;
    uint16_t type;
    uint32_t address;
    uint32_t size;
};

class SetupTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Path in the scratch folder; "/" in `relative` becomes the platform's separator.
    std::string scratch(const std::string& relative) const;
    // Writes a flash algorithm file whose description is `algo`.
    std::string write_algo(const std::string& relative, const algo_fixture& algo) const;
    // Writes a file that is not a flash algorithm.
    std::string write_junk(const std::string& relative) const;
    // Points the toolkit's flash folder at `dir` through a global
    // configuration file beside a driver in the scratch folder.
    void use_flash_dir(const std::string& dir) const;
    // The option string the settings give now.
    std::string option_string() const;

  private:
    TempDir root_{"probe_setup"};
};

constexpr algo_fixture lm3s_256k = {"LM3S 256KB Flash", 1, 0x00000000, 0x40000};
constexpr algo_fixture stm_2m = {"STM32 2MB Flash", 1, 0x08000000, 0x200000};
constexpr algo_fixture spi_8m = {"SPI 8MB Flash", 5, 0x60000000, 0x800000};
