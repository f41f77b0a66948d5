// Writes the seed corpora of the package and container fuzz targets:
//   package_fuzz_corpus OUT_PACKAGE_DIR OUT_CONTAINER_DIR
// Seeds: good files, and the usual ways files break (cut short, overlapping
// offsets, wrong key, oversized counts).
#include "core/compress/CompressedFile.h"
#include "core/package/MemoryFile.h"
#include "core/package/PackageTestSupport.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

using namespace PackageTest;

namespace {

// Equals 131172 bytes: one full block of 131072 and a remainder of 100, so a raw package still
// holds an entry with more than one block.
constexpr size_t kRawMulti = 0x20000 + 100;  // two raw blocks, the second tiny

// Stores the value lowest byte first, so 0xFFFFFFF0 at 28 puts F0 FF FF FF into bytes 28 to 31.
// Nothing checks the range: at + 3 must lie inside the vector.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Covers the entry shapes the reader tells apart: one block, several blocks (300000 bytes make
// three), noise, solid and empty. The edits in main pick entries by their rank in name order, so
// adding or renaming one here shifts those numbers.
std::vector<QvtPack::SourceEntry> SmallEntries()
{
    return {{"Setting.ini", Pattern(3000, 1, true), false},
            {"multi.txt", Pattern(300000, 2, true), false},
            {"noise.bin", Pattern(1500, 3, false), false},
            {"solid.txt", Pattern(140000, 4, true), true},
            {"empty", {}, false}};
}

std::vector<uint8_t> Build(bool encipher, bool compress = true)
{
    std::vector<QvtPack::SourceEntry> entries = SmallEntries();
    if (!compress) {  // raw blocks are as large as their data: keep the seed small
        // These subscripts follow the order of SmallEntries, not the name order used by the index
        // edits: 1 is multi.txt and 3 is solid.txt.
        entries[1].data.resize(kRawMulti);
        entries[3].data.resize(5000);
    }
    QvtPack::WriteOptions options;
    options.key = TestKey();
    options.iv[0] = 1;  // fixed, so the seeds are reproducible
    options.encipher = encipher;
    options.compress = compress;
    return QvtPack::BuildPackage(entries, options);
}

// Writes one container into memory. Each element is flushed on its own so that it ends its own
// block; with no elements the writer is only opened and closed.
std::vector<uint8_t> Container(const std::vector<std::vector<uint8_t>>& flushes)
{
    auto file = Zelta::Ref<MemoryFile>::Adopt(new MemoryFile());
    auto writer = Zelta::Ref<Zelta::CFileAccessCompressWriter>::Adopt(new Zelta::CFileAccessCompressWriter(file.Get()));
    for (const auto& data : flushes) {
        writer->Write(data.data(), static_cast<int>(data.size()));
        writer->Flush();
    }
    // Close comes before the bytes are copied out, so the result is a finished container. The
    // bytes stay readable even if the memory file gets closed, since closing it only clears its
    // open flag.
    writer->Close();
    return file->bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PACKAGE_CORPUS_DIR CONTAINER_CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string packages = argv[1], containers = argv[2];
    // A seed that cannot be written is reported, and the run goes on with the next one.
    auto save = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        if (!WriteFile(path, bytes)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    };

    const std::vector<uint8_t> good = Build(true);
    save(packages + "/good.qvt", good);
    save(packages + "/good-raw.qvt", Build(true, false));
    save(packages + "/plain.qvt", Build(false));
    // The header takes 32 bytes, so 20 cuts inside it, while the 100 of the next seed keeps it
    // whole and cuts inside the index.
    save(packages + "/truncated-header.qvt", {good.begin(), good.begin() + 20});
    save(packages + "/truncated-index.qvt", {good.begin(), good.begin() + 100});
    save(packages + "/truncated-data.qvt", {good.begin(), good.end() - 200});

    QvtPack::Key wrong = TestKey();
    wrong[5] ^= 0x40;
    QvtPack::WriteOptions other;
    other.key = wrong;
    other.iv[0] = 1;
    save(packages + "/wrong-key.qvt", QvtPack::BuildPackage(SmallEntries(), other));

    // Each call builds a fresh package, so edits never add up between seeds. The callback gets the
    // index with its fields in the clear, and the whole file as its second argument for header
    // fields.
    auto edited = [&](const std::function<void(std::vector<uint8_t>&, std::vector<uint8_t>&)>& edit) {
        std::vector<uint8_t> bytes = Build(true);
        EditIndex(bytes, TestKey(), edit);
        return bytes;
    };
    // Entries in name order: empty, multi.txt, noise.bin, setting.ini, solid.txt.
    save(packages + "/overlapping-offsets.qvt", edited([](auto& index, auto&) {
        // Block records are 20 bytes apart and begin with an 8-byte offset, followed by stored,
        // compressed and uncompressed sizes of 4 bytes each. Entry 1 must therefore keep at least
        // two blocks.
        size_t a = FirstBlockRecord(index, 1);
        std::memcpy(&index[a + 20], &index[a], 8);  // block 1 at block 0's offset
    }));
    save(packages + "/offset-into-index.qvt", edited([](auto& index, auto&) {
        // Replaces the low half of the offset. 40 lies just past the 32-byte header, so the block
        // points into the index.
        Put32(index, FirstBlockRecord(index, 2), 40);
    }));
    save(packages + "/huge-entry-count.qvt", edited([](auto&, auto& file) { Put32(file, 24, 0xFFFFFFF0); }));
    save(packages + "/huge-block-count.qvt", edited([](auto& index, auto&) {
        // An entry's block count is the 4 bytes right before its first block record.
        Put32(index, FirstBlockRecord(index, 3) - 4, 0x0FFFFFFF);
    }));
    save(packages + "/huge-stored-size.qvt", edited([](auto& index, auto&) {
        // Both kinds of entry get the oversized stored size: entry 1 is read by blocks, entry 4 is
        // solid.
        Put32(index, FirstBlockRecord(index, 1) + 8, 0xFFFFFFF0);
        Put32(index, FirstBlockRecord(index, 4) + 8, 0xFFFFFFF0);
    }));
    save(packages + "/huge-sizes.qvt", edited([](auto& index, auto&) {
        Put32(index, FirstBlockRecord(index, 4) - 40, 0xFFFFFF00);  // solid entry size
        Put32(index, FirstBlockRecord(index, 4) + 16, 0xFFFFFF00);  // and its block's
        Put32(index, FirstBlockRecord(index, 2) + 12, 0xFFFFFF00);  // raw block compressed size
    }));
    // Bytes 1 and 2 hold the first entry's name length, low byte first: 0x012C is 300, over the
    // limit of 260.
    save(packages + "/name-too-long.qvt", edited([](auto& index, auto&) { index[1] = 0x2C; index[2] = 0x01; }));
    std::vector<uint8_t> plainHuge = Build(false);
    // The sum is 76: header, the 3 bytes before the name, the 5 letters of "empty", its 4-byte
    // size, and 32 more bytes before the count. It holds only while "empty" sorts first and the
    // index is not enciphered.
    Put32(plainHuge, 32 + 3 + 5 + 4 + 32, 0x0FFFFFFF);  // "empty"'s block count, in the clear
    save(packages + "/plain-huge-block-count.qvt", plainHuge);
    std::vector<uint8_t> indexSize = good;
    // The index size is a header field, so a copy of the good package is patched directly and its
    // index bytes stay as they were.
    Put32(indexSize, 28, 0xFFFFFFF0);
    save(packages + "/huge-index-size.qvt", indexSize);

    const std::vector<uint8_t> one = Container({Pattern(5000, 5, true)});
    const std::vector<uint8_t> two = Container({Pattern(3000, 6, true), Pattern(2000, 7, false)});
    save(containers + "/empty.zlcf", Container({}));
    save(containers + "/one-block.zlcf", one);
    save(containers + "/two-blocks.zlcf", two);
    // The second block is 2000 bytes of noise, which hardly shrink, so losing 30 bytes cuts into
    // that block and leaves the first whole.
    save(containers + "/truncated.zlcf", {two.begin(), two.end() - 30});
    std::vector<uint8_t> badTag = two;
    // Byte 9 is where the first block's tag starts, right after the 4-byte total at 5.
    badTag[9] = 'X';
    save(containers + "/bad-tag.zlcf", badTag);
    std::vector<uint8_t> overshoot = two;
    // The blocks give 3000 + 2000 = 5000 bytes, 1000 more than this total admits.
    Put32(overshoot, 5, 4000);
    save(containers + "/overshoot.zlcf", overshoot);
    std::vector<uint8_t> hugeBlock = one;
    Put32(hugeBlock, 5, 0xFFFFFFF0);
    // A block's uncompressed size is 9 bytes after its tag begins, at 18 here. It is raised
    // together with the total, so the two still agree with each other.
    Put32(hugeBlock, 9 + 9, 0xFFFFFFF0);
    save(containers + "/huge-block.zlcf", hugeBlock);
    // A total of exactly 2 GiB: one past what an int holds.
    std::vector<uint8_t> twoGiB = one;
    Put32(twoGiB, 5, 0x80000000);
    Put32(twoGiB, 9 + 9, 0x80000000);
    save(containers + "/two-gib-total.zlcf", twoGiB);
    std::vector<uint8_t> zeroCompressed = one;
    // The compressed size is 5 bytes after the tag begins. The total and the uncompressed size
    // still say 5000.
    Put32(zeroCompressed, 9 + 5, 0);
    save(containers + "/zero-compressed.zlcf", zeroCompressed);
    // One raw byte in a frame whose header may claim 4 GiB, in a block whose
    // record may too: 35 bytes that must not be taken at their word.
    auto forged = [](uint32_t total, uint32_t recorded, uint32_t stated) {
        // The 13 in the block record is the length of the frame, which runs from byte 22 to byte
        // 34. The three sizes start as zero and are filled in below.
        std::vector<uint8_t> bytes = {'Z', 'L', 'C', 'F', 0, 0, 0, 0, 0, 'B', 'L', 'C', 'K', 0, 13, 0, 0, 0, 0, 0, 0, 0,
                                      0x28, 0xB5, 0x2F, 0xFD, 0xA0, 0, 0, 0, 0, 0x09, 0x00, 0x00, 'A'};
        Put32(bytes, 5, total);
        Put32(bytes, 18, recorded);
        Put32(bytes, 27, stated);
        return bytes;
    };
    save(containers + "/forged-sizes.zlcf", forged(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF));
    // Here only the frame lies, while the next seed has an honest frame under a lying total and
    // record, so each claim is tried without the other.
    save(containers + "/forged-frame-size.zlcf", forged(1, 1, 0xFFFFFFFF));
    save(containers + "/forged-record-size.zlcf", forged(0xFFFFFFFF, 0xFFFFFFFF, 1));
    return 0;
}
