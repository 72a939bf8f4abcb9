/*
 * Checks which plugin interfaces a library is found to offer, and what is reported about a library
 * that failed to open. The table test asks for each interface separately, so a file may have both,
 * one or neither, and a file that does not exist counts as neither. The timed test lets a library
 * appear while the diagnosis is already running and checks which attempt opened it.
 */
#include "plx/core/abi_detection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <filesystem>

#include "plx/core/library_open.hpp"
#include "plx/fixtures/fixture_probe.hpp"
#include "plx/fixtures/run_sync.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plx::fixtures::fixture_path;
using plx::fixtures::run_sync;

struct DetectCase {
  const char* fixture;
  bool v2;
  bool v3;
};
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.fixture; }

class AbiDetection : public ::testing::TestWithParam<DetectCase> {};

TEST_P(AbiDetection, FindsEachInterfaceByItsExport) {
  const auto& c = GetParam();
  EXPECT_EQ(run_sync(plx::core::detect_abi(plx::core::kV2Probe, fixture_path(c.fixture))), c.v2);
  EXPECT_EQ(run_sync(plx::core::detect_abi(plx::core::kV3Probe, fixture_path(c.fixture))), c.v3);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AbiDetection,
                         ::testing::Values(DetectCase{"plx_fixture_echo_v2", true, false},
                                           DetectCase{"plx_fixture_echo_v3", false, true},
                                           DetectCase{"plx_fixture_dual", true, true},
                                           DetectCase{"plx_fixture_neither", false, false},
                                           DetectCase{"plx_fixture_does_not_exist", false, false}),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(LoadFailureDiagnosis, ReportsTheAttemptThatWouldHaveOpened) {
  fs::path dir = fs::temp_directory_path() / ("plx-diagnosis-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path target = dir / "late.so";

  boost::asio::io_context io;
  boost::asio::steady_timer appear(io, 700ms);  // between the first and second diagnostic attempt
  appear.async_wait([&](auto) {
    // Copying may take several writes, but a rename within one folder is atomic, so an attempt
    // finds either no late.so or a complete one.
    fs::copy_file(fixture_path("plx_fixture_neither"), dir / "tmp");
    fs::rename(dir / "tmp", target);
  });
  // Backdated by 200 ms: of the 1200 ms expected below, 1000 must pass during the diagnosis
  // itself.
  auto started_at = std::chrono::steady_clock::now() - 200ms;
  // The timer can fire only while this io_context runs, so the same context drives the diagnosis.
  auto diagnosis = run_sync(io, plx::core::diagnose_load_failure(target, started_at));

  EXPECT_EQ(diagnosis.opened_at_attempt, 2u);
  EXPECT_GE(diagnosis.total_elapsed_ms, 1200u);
  fs::remove_all(dir);
}

}  // namespace
