// The file manager's compressed branches with the real container linked in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/file/FileManagerObject.h"
#include "core/package/PackageArchive.h"
#include "support/TestEnvironment.h"

namespace {

using Zelta::IFile;
using Zelta::Ref;

class ContainerThroughManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The container is installed before the manager exists, so every test opens its compressed
        // files with it in place.
        Zelta::InstallPackageContainers();
        m_dir = ZeltaTest::MakeTempDir("container");
        m_manager = Ref<Zelta::CFileManager>::Adopt(new Zelta::CFileManager());
    }

    Ref<IFile> Open(const std::string& path, int mode, int compressed)
    {
        // The prefix marks the path as one on disk. Adopt takes over the reference that Open hands
        // out, so nothing here adds or releases one by hand.
        return Ref<IFile>::Adopt(m_manager->Open(("file:///" + path).c_str(), 0, mode, compressed));
    }

    // The compressed file over a descriptor opened on path with flags,
    // for writing when written is set.
    static Ref<IFile> Given(const std::string& path, int flags, int written)
    {
        const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
        // The descriptor now belongs to the call, which closes it even when it refuses the file,
        // so closing it here as well could hit an unrelated file that reused the number.
        return Ref<IFile>::Adopt(Zelta::OpenFileDescriptor(fd, path.c_str(), written ? 1 : 0, 1));
    }

    std::string m_dir;
    Ref<Zelta::CFileManager> m_manager;
};

// Whether the manager opens the path or is given a descriptor opened on it.
TEST_F(ContainerThroughManager, WritesAndReadsBack)
{
    const std::string path = m_dir + "/state.bin";
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "given as a descriptor" : "opened by path");
        {
            // The second pass reuses the path, and O_TRUNC empties it first so that the first
            // pass's identical content cannot hide a failed write.
            Ref<IFile> writer = given ? Given(path, O_RDWR | O_CREAT | O_TRUNC, 1) : Open(path, 1, 1);
            ASSERT_EQ(writer->IsOpened(), 1);
            EXPECT_EQ(writer->Write(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
            // Closed before the reader opens the same path, so the reader meets a finished
            // container.
            writer->Close();
        }
        Ref<IFile> reader = given ? Given(path, O_RDONLY, 0) : Open(path, 0, 1);
        ASSERT_EQ(reader->IsOpened(), 1);
        // The size reported is that of the text before compression: 5000 lines of 6 fixed
        // characters plus 18890 digits, 48890 bytes.
        ASSERT_EQ(reader->GetFileSize(), text.size());
        std::string back(text.size(), '\0');
        EXPECT_EQ(reader->Read(back.data(), static_cast<unsigned>(back.size())), text.size());
        EXPECT_EQ(back, text);
    }
}

TEST_F(ContainerThroughManager, BadContainerGivesTheNullFile)
{
    const std::string path = m_dir + "/plain.txt";
    std::ofstream(path) << "not a container at all";
    Ref<IFile> reader = Open(path, 0, 1);
    EXPECT_EQ(reader->IsOpened(), 0);
    EXPECT_EQ(reader->GetFileSize(), 0xFFFFFFFFu) << "the null file";
    EXPECT_EQ(Open(path, 2, 1)->IsOpened(), 0) << "no compressed read-write";
    // Given as descriptors: nothing, and the descriptor is closed all the
    // same.
    EXPECT_FALSE(Given(path, O_RDONLY, 0));
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    EXPECT_EQ(Zelta::OpenFileDescriptor(ends[0], "given", 2, 1), nullptr) << "no compressed read-write";
    char byte;
    // recv gives 0 once the peer is closed. With MSG_DONTWAIT a peer left open gives -1 at once
    // instead of hanging the test.
    EXPECT_EQ(recv(ends[1], &byte, 1, MSG_DONTWAIT), 0) << "the other end was closed";
    close(ends[1]);
}

}  // namespace
