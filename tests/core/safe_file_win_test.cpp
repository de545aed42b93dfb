// Files by name on Windows: Unicode names, binary bytes, device names, directories, read-only
// files, links, writers racing for one name.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/protocol/trace.h"
#include "model/datafile.h"
#include "model/safe_file.h"
#include "model/settings.h"
#include "test_util.h"

namespace vir05 {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

// The whole contents of a file read through the program's own reader.
std::string ReadWhole(const std::string& name) {
    std::string error;
    std::FILE* f = OpenRegularForReading(name, error);
    if (!f) return "<" + error + ">";
    std::string text;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    std::fclose(f);
    return text;
}

// Bytes a text-mode stream would change: line ends, a lone line feed, ^Z, NUL.
const std::string kBinary = std::string(
                                "a\r\nb\nc\rd\x1A"
                                "e",
                                10) +
                            std::string(1, '\0') + "\xFF";

TEST(SafeFilesWin, UnicodeNamesWithSpacesKeepTheirBytes) {
    ScopedTempDir dir;
    const std::string folder = dir.File("Папка с данными");
    ASSERT_TRUE(MakeDirectories(folder + "/ещё один"));
    const std::string names[] = {folder + "/Объект №1.vi5", folder + "/ещё один/вывод.txt"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string error;
        ASSERT_TRUE(ReplaceFileWith(name, kBinary, error)) << error;
        EXPECT_EQ(ReadWhole(name), kBinary);
        std::FILE* f = CreateForWriting(name, error);
        ASSERT_NE(f, nullptr) << error;
        std::fwrite(kBinary.data(), 1, kBinary.size(), f);
        std::fwrite(kBinary.data(), 1, kBinary.size(), f);
        std::fclose(f);
        EXPECT_EQ(ReadWhole(name), kBinary + kBinary);
        // The system sees the very name given, not a name mangled by a code page.
        EXPECT_TRUE(fs::is_regular_file(PathFromUtf8(name)));
        EXPECT_EQ(Utf8FromPath(PathFromUtf8(name)), name);
        EXPECT_TRUE(SameExistingFile(name, name));
        EXPECT_TRUE(RemoveIfReplaceable(name));
        EXPECT_FALSE(fs::exists(PathFromUtf8(name)));
    }
}

TEST(SafeFilesWin, DataFilesAndSettingsInAUnicodeFolder) {
    ScopedTempDir dir;
    const std::string folder = dir.File("Данные ВИР") + "/";
    ASSERT_TRUE(MakeDirectories(folder));
    IniFile ini;
    ini.Parse("[Setting]\r\nWorkDir=" + folder + "\r\n");
    ASSERT_TRUE(ini.Save(folder + "vir05.ini"));
    IniFile back;
    ASSERT_TRUE(back.Load(folder + "vir05.ini"));
    EXPECT_EQ(back.ReadString(kSettingsSection, "WorkDir", ""), folder);
}

TEST(SafeFilesWin, DeviceNamesAndDirectoriesAreNotFiles) {
    ScopedTempDir dir;
    ASSERT_TRUE(MakeDirectories("папка"));
    const char* names[] = {"NUL",   "nul",   "CON",        "COM1",
                           "COM9",  "LPT1",  "\\\\.\\NUL", "\\\\.\\pipe\\vir05-none",
                           "папка", "папка/"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_EQ(ClassifyNode(name), NodeKind::Other);
        EXPECT_FALSE(RemoveIfReplaceable(name));
        EXPECT_EQ(CreateForWriting(name, error), nullptr);
        EXPECT_EQ(error, "это не обычный файл");
        error.clear();
        EXPECT_EQ(OpenRegularForReading(name, error), nullptr);
        EXPECT_EQ(error, "это не обычный файл");
        EXPECT_FALSE(ReplaceFileWith(name, "x", error));
        EXPECT_EQ(error, "это не обычный файл");
        TraceLog trace(name);
        EXPECT_FALSE(trace.Enabled());
    }
    EXPECT_TRUE(fs::is_directory(PathFromUtf8("папка")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(SafeFilesWin, MissingFoldersAndOversizedFilesSayWhy) {
    ScopedTempDir dir;
    std::string error;
    EXPECT_EQ(OpenRegularForReading("нет такого.vi5", error), nullptr);
    EXPECT_EQ(error, "нет такого файла или каталога");
    EXPECT_FALSE(ReplaceFileWith("нет/такого/пути.txt", "x", error));
    EXPECT_EQ(error, "нет такого файла или каталога");
    EXPECT_EQ(ClassifyNode("нет такого.vi5"), NodeKind::Missing);
    EXPECT_TRUE(RemoveIfReplaceable("нет такого.vi5"));
    ASSERT_TRUE(ReplaceFileWith("большой.txt", std::string(1000, 'x'), error));
    EXPECT_EQ(OpenRegularForReading("большой.txt", error, 999), nullptr);
    EXPECT_EQ(error, "файл слишком велик");
    std::FILE* f = OpenRegularForReading("большой.txt", error, 1000);
    ASSERT_NE(f, nullptr) << error;
    std::fclose(f);
}

TEST(SafeFilesWin, ReadOnlyFilesAreLeftAsTheyAre) {
    ScopedTempDir dir;
    std::string error;
    ASSERT_TRUE(ReplaceFileWith("def.txt", "old output", error)) << error;
    const std::wstring wide = PathFromUtf8("def.txt").native();
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(ReplaceFileWith("def.txt", "new output", error));
    EXPECT_EQ(error, "нет доступа");
    EXPECT_EQ(CreateForWriting("def.txt", error), nullptr);
    EXPECT_EQ(error, "нет доступа");
    EXPECT_EQ(ReadWhole("def.txt"), "old output");
    // A refused replacement leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(SafeFilesWin, PlantedLinksAreReplacedNeverFollowed) {
    ScopedTempDir dir;
    std::string error;
    ASSERT_TRUE(ReplaceFileWith("жертва", "victim", error));
    const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    for (const wchar_t* link : {L"whole", L"stream"}) {
        if (!CreateSymbolicLinkW(link, L"жертва", unprivileged))
            GTEST_SKIP() << "no right to make symbolic links here (error " << GetLastError() << ")";
        // Wine answers yes and makes nothing.
        if (GetFileAttributesW(link) == INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << "this system makes no symbolic links";
    }
    EXPECT_EQ(ClassifyNode("whole"), NodeKind::Link);
    ASSERT_TRUE(ReplaceFileWith("whole", "new", error)) << error;
    std::FILE* f = CreateForWriting("stream", error);
    ASSERT_NE(f, nullptr) << error;
    std::fputs("streamed", f);
    std::fclose(f);
    EXPECT_EQ(ReadWhole("жертва"), "victim");
    EXPECT_EQ(ReadWhole("whole"), "new");
    EXPECT_EQ(ReadWhole("stream"), "streamed");
    for (const char* name : {"whole", "stream"})
        EXPECT_EQ(ClassifyNode(name), NodeKind::Regular) << name;
}

TEST(SafeFilesWin, ConcurrentWritersEachLeaveAWholeFile) {
    // Two writers replace one name over and over while a reader looks: whatever it sees is one
    // writer's whole text. Windows may refuse a replacement while the reader holds the file; such
    // a refusal says so and leaves the last whole file and no temporary file.
    ScopedTempDir dir;
    const std::string a(300 * 1024, 'a');
    const std::string b(200 * 1024, 'b');
    std::string error;
    ASSERT_TRUE(ReplaceFileWith("out.txt", a, error));
    std::atomic<int> otherFailures{0};
    auto writer = [&](const std::string& text) {
        std::string e;
        for (int i = 0; i < 40; ++i)
            if (!ReplaceFileWith("out.txt", text, e) && e != "нет доступа") ++otherFailures;
    };
    std::thread wa(writer, std::cref(a));
    std::thread wb(writer, std::cref(b));
    int mixed = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string seen = ReadWhole("out.txt");
        if (seen != a && seen != b && seen.front() != '<') ++mixed;
    }
    wa.join();
    wb.join();
    EXPECT_EQ(otherFailures.load(), 0);
    EXPECT_EQ(mixed, 0);
    const std::string last = ReadWhole("out.txt");
    EXPECT_TRUE(last == a || last == b);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(SafeFilesWin, SameFileIsFoundThroughOtherSpellings) {
    ScopedTempDir dir;
    ASSERT_TRUE(MakeDirectories("Подпапка"));
    std::string error;
    ASSERT_TRUE(ReplaceFileWith("Подпапка/Файл.vi5", "data", error));
    EXPECT_TRUE(SameExistingFile("Подпапка/Файл.vi5", "подпапка\\файл.VI5"));
    EXPECT_TRUE(SameExistingFile("Подпапка/Файл.vi5", ".\\Подпапка\\..\\Подпапка\\Файл.vi5"));
    EXPECT_TRUE(SameExistingFile("Подпапка/Файл.vi5", dir.File("Подпапка/Файл.vi5")));
    EXPECT_FALSE(SameExistingFile("Подпапка/Файл.vi5", "Подпапка/Другой.vi5"));
}

}  // namespace
}  // namespace vir05
