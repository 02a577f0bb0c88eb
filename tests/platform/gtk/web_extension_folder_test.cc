/*
 * Checks the lookup of the folder that holds a module file, against real folders in a temporary
 * prefix. Each fixture test fills some of the candidate folders through put(), then asks for the
 * folder by the executable's folder, an installed folder and a file name. The answer is the first
 * candidate holding the file, or nullopt. SetUp() creates only bin, so a candidate exists only
 * where a test made it.
 */
#include "platform/gtk/web_extension_folder.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace palvony::platform::gtk {
namespace {

constexpr const char* kFile = "libextension.so";
// Relative to the executable's folder: from <prefix>/bin it leads to
// <prefix>/lib/palvony/web-extensions. Paths compare by their text, so the tests expect an answer
// with the ".." already resolved.
constexpr const char* kInstalled = "../lib/palvony/web-extensions";

// A prefix of its own under the test's temporary folder, removed with the test.
class WebExtensionFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and test name keep test processes running at the same time out of each
    // other's folders.
    m_prefix = std::filesystem::temp_directory_path() /
               ("web-extension-folder-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process IDs recur, so a run that ended before TearDown() may have left this folder behind.
    std::filesystem::remove_all(m_prefix);
    std::filesystem::create_directories(bin());
  }
  void TearDown() override { std::filesystem::remove_all(m_prefix); }

  std::filesystem::path bin() const { return m_prefix / "bin"; }
  std::filesystem::path beside() const { return m_prefix / "bin" / "web-extensions"; }
  std::filesystem::path installed() const { return m_prefix / "lib" / "palvony" / "web-extensions"; }
  std::filesystem::path installed_lib() const { return m_prefix / "lib" / "palvony"; }

  static void put(const std::filesystem::path& folder, const char* name) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name) << "module";
  }

 private:
  std::filesystem::path m_prefix;
};

TEST_F(WebExtensionFolder, BesideTheExecutableFirst) {
  put(beside(), kFile);
  put(installed(), kFile);
  EXPECT_EQ(web_extension_folder(bin(), kInstalled, kFile), beside());
}

TEST_F(WebExtensionFolder, TheInstalledFolderWhenNoneIsBeside) {
  put(installed(), kFile);
  EXPECT_EQ(web_extension_folder(bin(), kInstalled, kFile), installed());
}

TEST_F(WebExtensionFolder, AFolderWithoutTheFileIsPassedOver) {
  // The folder exists and is not empty, so only the missing file name can rule it out.
  put(beside(), "libother.so");
  put(installed(), kFile);
  EXPECT_EQ(web_extension_folder(bin(), kInstalled, kFile), installed());
}

TEST_F(WebExtensionFolder, AFolderNamedLikeTheFileIsNotIt) {
  // Makes a directory called libextension.so, so a mere check that the path exists would wrongly
  // accept it.
  std::filesystem::create_directories(beside() / kFile);
  EXPECT_EQ(web_extension_folder(bin(), kInstalled, kFile), std::nullopt);
}

TEST_F(WebExtensionFolder, NoneWhenNeitherHoldsIt) {
  EXPECT_EQ(web_extension_folder(bin(), kInstalled, kFile), std::nullopt);
}

TEST_F(WebExtensionFolder, AnAbsoluteInstalledFolderIsTakenAsItIs) {
  put(installed(), kFile);
  EXPECT_EQ(web_extension_folder(bin(), installed(), kFile), installed());
}

// The shell's web module sits beside the executable in the build tree, in lib/palvony installed.
TEST_F(WebExtensionFolder, TheWebModuleBesideTheExecutableElseInstalled) {
  const auto module_folder = installed_lib();
  put(module_folder, "libweb.so");
  EXPECT_EQ(folder_holding(bin(), bin(), "../lib/palvony", "libweb.so"), module_folder);
  // The installed copy stays in place, so the next answer shows precedence.
  put(bin(), "libweb.so");
  EXPECT_EQ(folder_holding(bin(), bin(), "../lib/palvony", "libweb.so"), bin());
  EXPECT_EQ(folder_holding(bin(), bin(), "../lib/palvony", "libother.so"), std::nullopt);
}

}  // namespace
}  // namespace palvony::platform::gtk
