// Where the program keeps its settings and the files it writes by itself on Windows: beside the
// program in a folder of its own, in %APPDATA%\vir05 when installed under Program Files.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "location_facts.h"
#include "model/locations.h"
#include "model/safe_file.h"
#include "test_util.h"

namespace vir05 {
namespace {

TEST(ModelLocationsWin, DecisionTable) {
    const std::map<std::string, std::string> appData{
        {"APPDATA", "C:\\Users\\Инженер\\AppData\\Roaming"}};
    const LocationCase cases[] = {
        {"a folder of its own that it may write keeps everything there",
         Facts("D:/Наладка/VIR05/", true, false, appData),
         {false, "D:/Наладка/VIR05/", "D:/Наладка/VIR05/", "D:/Наладка/VIR05/"}},
        {"backslashes and the missing separator are made the program's own",
         Facts("D:\\Наладка\\VIR05", true, false, appData),
         {false, "D:/Наладка/VIR05/", "D:/Наладка/VIR05/", "D:/Наладка/VIR05/"}},
        {"installed under Program Files: the application data folder, the help beside the program",
         Facts("C:/Program Files/VIR05Win/", true, true, appData),
         {true, "C:/Users/Инженер/AppData/Roaming/vir05/",
          "C:/Users/Инженер/AppData/Roaming/vir05/", "C:/Program Files/VIR05Win/"}},
        {"a folder it may not write",
         Facts("\\\\server\\tools\\VIR05\\", false, false, appData),
         {true, "C:/Users/Инженер/AppData/Roaming/vir05/",
          "C:/Users/Инженер/AppData/Roaming/vir05/", "//server/tools/VIR05/"}},
        {"no application data folder: the program directory, as before",
         Facts("C:/Program Files/VIR05Win/", false, true, {}),
         {false, "C:/Program Files/VIR05Win/", "C:/Program Files/VIR05Win/",
          "C:/Program Files/VIR05Win/"}},
        {"a relative APPDATA is none",
         Facts("C:/Program Files/VIR05Win/", false, true, {{"APPDATA", "Roaming"}}),
         {false, "C:/Program Files/VIR05Win/", "C:/Program Files/VIR05Win/",
          "C:/Program Files/VIR05Win/"}},
    };
    CheckDecisions(cases);
}

TEST(ModelLocationsWin, ProgramFilesFoldersAreInstalledOnes) {
    const char* programFiles = std::getenv("ProgramFiles");
    ASSERT_NE(programFiles, nullptr);
    std::string base = programFiles;
    EXPECT_TRUE(IsInstalledTree(base + "\\VIR05Win\\"));
    for (char& c : base)
        if (c == '\\') c = '/';
    EXPECT_TRUE(IsInstalledTree(base + "/VIR05Win"));
    // Letter case does not matter to Windows.
    std::string upper = base;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_TRUE(IsInstalledTree(upper + "/VIR05WIN/"));
    // A folder whose name only begins like it is not inside it.
    EXPECT_FALSE(IsInstalledTree(base + " Old/VIR05Win/"));
    EXPECT_FALSE(IsInstalledTree("D:/Наладка/VIR05/"));
    EXPECT_EQ(InstalledShareDir(base + "/VIR05Win"), base + "/VIR05Win/");
}

TEST(ModelLocationsWin, RealFoldersAndEnvironment) {
    test::ScopedTempDir dir;
    const std::string portable = dir.File("Портативная копия") + "/";
    ASSERT_TRUE(MakeDirectories(portable));
    EXPECT_TRUE(DirectoryWritable(portable));
    EXPECT_FALSE(DirectoryWritable(dir.File("нет такой") + "/"));
    // The probe leaves nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(PathFromUtf8(portable)));
    const FileLocations here = ProgramLocations(portable);
    EXPECT_FALSE(here.installed);
    std::string expected = portable;
    for (char& c : expected)
        if (c == '\\') c = '/';
    EXPECT_EQ(here.settingsDir, expected);

    // The application data folder of a user whose name has Cyrillic letters reaches the program
    // whole.
    const std::wstring appData = PathFromUtf8(dir.File("Пользователь/AppData")).native();
    ASSERT_EQ(_wputenv_s(L"APPDATA", appData.c_str()), 0);
    const char* programFiles = std::getenv("ProgramFiles");
    ASSERT_NE(programFiles, nullptr);
    const FileLocations installed = ProgramLocations(std::string(programFiles) + "\\VIR05Win\\");
    EXPECT_TRUE(installed.installed);
    std::string data = dir.File("Пользователь/AppData") + "/vir05/";
    for (char& c : data)
        if (c == '\\') c = '/';
    EXPECT_EQ(installed.settingsDir, data);
    EXPECT_EQ(installed.dataDir, data);
}

}  // namespace
}  // namespace vir05
