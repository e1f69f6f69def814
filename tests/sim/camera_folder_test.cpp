// SPDX-License-Identifier: MIT
// Camera memory folders behind the simulated camera, and choosing its pictures by device name.
#include "sim/camera_folder.h"

#include "driver/device_codes.h"
#include "platform/platform.h"

#include "tests/tools/test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quvira::sim {
namespace {

namespace fs = std::filesystem;

class CameraFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("quvira_folder_" + std::to_string(quvira::testing::ProcessId()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        if (!folder.empty())
            fs::remove_all(folder);
    }

    std::vector<uint8_t> Write(const std::string &name, size_t size, uint8_t fill) {
        std::vector<uint8_t> bytes(size, fill);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(size));
        return bytes;
    }

    fs::path folder;
};

TEST_F(CameraFolderTest, LoadsPicturesInNameOrderWithTheirKinds) {
    auto b = Write("b.k0b", 300, 0xBB);
    auto upper = Write("B.k02", 100, 0x42); // 'B' sorts before 'b' and '0' before both
    auto first = Write("0001.k35", 70, 0x01);
    auto empty = Write("x.kff", 0, 0);
    Write("notes.txt", 10, 0);
    Write("picture.k123", 10, 0);
    Write("x.keep", 10, 0);
    Write("noextension", 10, 0);

    SimCamera camera;
    std::string error;
    ASSERT_TRUE(camera.LoadFolder(folder.string(), &error)) << error;
    std::vector<StoredPicture> pictures = camera.Pictures();
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_EQ(pictures[0].kind, 0x35);
    EXPECT_EQ(pictures[0].bytes, first);
    EXPECT_EQ(pictures[1].kind, 0x02);
    EXPECT_EQ(pictures[1].bytes, upper);
    EXPECT_EQ(pictures[2].kind, 0x0B);
    EXPECT_EQ(pictures[2].bytes, b);
    EXPECT_EQ(pictures[3].kind, 0xFF);
    EXPECT_TRUE(pictures[3].bytes.empty());
}

// The bytes a folder's file holds are what the camera sends after the read command.
TEST_F(CameraFolderTest, FileBytesComeBackThroughTheDevice) {
    std::vector<uint8_t> file(1000);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 13 + 5);
    std::ofstream(folder / "0.k03", std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    SimCamera camera;
    std::string error;
    ASSERT_TRUE(camera.LoadFolder(folder.string(), &error)) << error;
    auto device = camera.Open(kDevicePath);
    uint8_t block[6] = {CMD_PICTURE_READ, 1, 0}, reply[6];
    uint32_t returned = 0;
    ASSERT_TRUE(device->Control(IOCTL_CAM_COMMAND, block, 6, reply, 6, &returned));
    ASSERT_EQ(reply[0], kStatusPictureRead);
    EXPECT_EQ(reply[1] | reply[2] << 8 | reply[3] << 16, 1000);
    std::vector<uint8_t> data(1024);
    uint32_t got = 0;
    ASSERT_TRUE(device->Read(data.data(), 1024, &got));
    EXPECT_EQ(got, 1024u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), data.begin()));
}

TEST_F(CameraFolderTest, MalformedNamesAreErrorsNamingTheFile) {
    for (const char *name : {"p.kZZ", "p.k0A", "p.K02", "p.k7", "p.kml"}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        Write("good.k02", 12, 0);
        Write(name, 12, 0);
        SimCamera camera;
        camera.AddPicture({0x03, {1, 2, 3}});
        std::string error;
        EXPECT_FALSE(camera.LoadFolder(folder.string(), &error)) << name;
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(camera.Pictures().size(), 1u) << "the store is left as it was";
    }
}

TEST_F(CameraFolderTest, UnreadableFolderAndDirectoryEntries) {
    SimCamera camera;
    std::string error;
    std::string missing = (folder / "missing").string();
    EXPECT_FALSE(camera.LoadFolder(missing, &error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;

    fs::create_directories(folder / "dir.k02");
    EXPECT_FALSE(camera.LoadFolder(folder.string(), &error));
    EXPECT_NE(error.find("dir.k02"), std::string::npos) << error;
}

// Each kind of entry that is not a picture file says what it is.
TEST_F(CameraFolderTest, NotARegularFileSaysWhatItIs) {
    struct Case {
        const char *name;
        void (*make)(const fs::path &);
        const char *says;
    };
    const Case cases[] = {
        {"dir.k02", [](const fs::path &p) { fs::create_directories(p); }, "is a folder"},
    // Symbolic links need a privilege on Windows, and FIFOs do not exist there.
#ifndef _WIN32
        {"loop.k02", [](const fs::path &p) { fs::create_symlink(p.filename(), p); },
         "is a symbolic link loop"},
        {"dangling.k02", [](const fs::path &p) { fs::create_symlink("gone.bin", p); },
         "is a dangling symbolic link to 'gone.bin'"},
        {"fifo.k02", [](const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
        {"linked.k02", [](const fs::path &p) { fs::create_symlink(".", p); },
         "is a symbolic link to a folder"},
#endif
    };
    for (const Case &c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        Write("good.k02", 12, 0);
        c.make(folder / c.name);
        std::vector<StoredPicture> pictures;
        std::string error;
        EXPECT_FALSE(ReadCameraFolder(folder.string(), &pictures, &error)) << c.name;
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    Write("target.bin", 20, 0x44);
    std::vector<StoredPicture> pictures;
    std::string error;
#ifndef _WIN32
    // A link to a picture file is read as the file.
    fs::create_symlink("target.bin", folder / "link.k03");
    ASSERT_TRUE(ReadCameraFolder(folder.string(), &pictures, &error)) << error;
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].bytes, std::vector<uint8_t>(20, 0x44));
#endif
    // A folder that is a file, or missing.
    EXPECT_FALSE(ReadCameraFolder((folder / "target.bin").string(), &pictures, &error));
    EXPECT_NE(error.find("it is a file, not a folder"), std::string::npos) << error;
    EXPECT_FALSE(ReadCameraFolder((folder / "none").string(), &pictures, &error));
    EXPECT_NE(error.find("it does not exist"), std::string::npos) << error;
}

#ifndef _WIN32 // Windows file names cannot hold control characters.
// A malformed picture name with a newline and an escape gives a one-line error.
TEST_F(CameraFolderTest, FileNamesInMessagesAreOneLineWithoutTerminalEscapes) {
    Write("x\n\x1b[2J.kZZ", 12, 0);
    std::vector<StoredPicture> pictures;
    std::string error;
    EXPECT_FALSE(ReadCameraFolder(folder.string(), &pictures, &error));
    EXPECT_NE(error.find("'x\\n\\e[2J.kZZ'"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(error.find('\x1b'), std::string::npos);
}
#endif

// Erase removes what the camera listed and nothing else: a picture file added after the folder
// was listed stays, so does one whose bytes changed (even at the same size), a file another run
// removed already is counted as gone, and the count is what was removed.
TEST_F(CameraFolderTest, EraseRemovesExactlyTheFilesTheCameraHeld) {
    Write("pic-0001.k02", 100, 0x01);
    Write("pic-0002.k03", 100, 0x02);
    Write("pic-0003.k05", 100, 0x03);
    Write("notes.txt", 10, 0);
    std::vector<CameraFolderFile> held;
    std::string error;
    ASSERT_TRUE(ListCameraFolder(folder.string(), &held, &error, true)) << error;
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[1].name, "pic-0002.k03");
    EXPECT_EQ(held[1].size, 100u);

    Write("pic-0004.k02", 100, 0x04);    // added after the camera read the folder
    Write("pic-0002.k03", 100, 0x22);    // replaced by another picture of the same size
    fs::remove(folder / "pic-0003.k05"); // already gone
    FolderErase erased;
    ASSERT_TRUE(EraseCameraFolderFiles(folder.string(), held, &erased, &error)) << error;
    EXPECT_EQ(erased.removed, 1u);
    EXPECT_EQ(erased.gone, 1u);
    EXPECT_EQ(erased.kept, (std::vector<std::string>{"pic-0002.k03"}));
    EXPECT_FALSE(fs::exists(folder / "pic-0001.k02"));
    EXPECT_TRUE(fs::exists(folder / "pic-0002.k03"));
    EXPECT_TRUE(fs::exists(folder / "pic-0004.k02"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

// A listing reads no file; the camera reads each when it sends it, and sends the file as it is
// then.
TEST_F(CameraFolderTest, FilesAreReadWhenTheCameraSendsThem) {
    Write("pic-0001.k02", 100, 0x01);
    SimCamera camera;
    std::string error;
    ASSERT_TRUE(camera.LoadFolder(folder.string(), &error)) << error;
    Write("pic-0001.k02", 200, 0x11);
    const std::vector<StoredPicture> pictures = camera.Pictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].bytes, std::vector<uint8_t>(200, 0x11));
}

// A device name sets a camera up: the demo pictures, or a camera memory folder; anything else is
// refused with its reason.
TEST_F(CameraFolderTest, DeviceNameChoosesThePictures) {
    Write("a.k05", 64, 0x55);
    SimCamera camera;
    std::string error;
    ASSERT_TRUE(LoadDevice(camera, "sim:" + folder.string(), &error)) << error;
    ASSERT_EQ(camera.Pictures().size(), 1u);
    EXPECT_EQ(camera.Pictures()[0].kind, 0x05);
    EXPECT_NE(camera.Open(kDevicePath), nullptr);

    for (const char *bad : {"usb", "sim:", "", "sim:/nonexistent/quvira"}) {
        error.clear();
        EXPECT_FALSE(LoadDevice(camera, bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    ASSERT_TRUE(LoadDevice(camera, "sim", &error)) << error;
    EXPECT_GT(camera.Pictures().size(), 1u);
}

} // namespace
} // namespace quvira::sim
