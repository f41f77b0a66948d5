// The file manager's compressed branches with the real container linked in.
#include <gtest/gtest.h>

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
        Zelta::InstallPackageContainers();
        m_dir = ZeltaTest::MakeTempDir("container");
        m_manager = Ref<Zelta::CFileManager>::Adopt(new Zelta::CFileManager());
    }

    Ref<IFile> Open(const std::string& path, int mode, int compressed)
    {
        return Ref<IFile>::Adopt(m_manager->Open(("file:///" + path).c_str(), 0, mode, compressed));
    }

    std::string m_dir;
    Ref<Zelta::CFileManager> m_manager;
};

TEST_F(ContainerThroughManager, WritesAndReadsBack)
{
    const std::string path = m_dir + "/state.bin";
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    {
        Ref<IFile> writer = Open(path, 1, 1);
        ASSERT_EQ(writer->IsOpened(), 1);
        EXPECT_EQ(writer->Write(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
        writer->Close();
    }
    Ref<IFile> reader = Open(path, 0, 1);
    ASSERT_EQ(reader->IsOpened(), 1);
    ASSERT_EQ(reader->GetFileSize(), text.size());
    std::string back(text.size(), '\0');
    EXPECT_EQ(reader->Read(back.data(), static_cast<unsigned>(back.size())), text.size());
    EXPECT_EQ(back, text);
}

TEST_F(ContainerThroughManager, BadContainerGivesTheNullFile)
{
    const std::string path = m_dir + "/plain.txt";
    std::ofstream(path) << "not a container at all";
    Ref<IFile> reader = Open(path, 0, 1);
    EXPECT_EQ(reader->IsOpened(), 0);
    EXPECT_EQ(reader->GetFileSize(), 0xFFFFFFFFu) << "the null file";
    EXPECT_EQ(Open(path, 2, 1)->IsOpened(), 0) << "no compressed read-write";
}

}  // namespace
