/*
 * Maps a library file into memory, checks its ELF identification bytes and lets the template for
 * its 32-bit or 64-bit class walk from the file header to the program headers, the dynamic section
 * and the string table. Offsets and sizes come from the file, so ranges are checked against its
 * size before they are read. The Qt version is then judged from the collected names alone.
 */
#include "elibrarydependencies.h"

#include <QFile>

#include <cstring>
#include <vector>

#include <elf.h>

namespace {

// The DT_NEEDED names of an ELF image of one class (Ehdr, Phdr, Dyn of 32 or 64 bits).
template <typename Ehdr, typename Phdr, typename Dyn>
bool neededNames(const uchar *image, qint64 size, QList<QByteArray> *needed)
{
    // Subtracts instead of adding, as offset + length could wrap around. With size 100, offset 90
    // and length 20 fail because only 10 bytes remain.
    auto inside = [size](quint64 offset, quint64 length) {
        return offset <= quint64(size) && length <= quint64(size) - offset;
    };
    Ehdr header;
    if (!inside(0, sizeof header))
        return false;
    std::memcpy(&header, image, sizeof header);
    if (header.e_phentsize != sizeof(Phdr) || !inside(header.e_phoff, quint64(header.e_phnum) * sizeof(Phdr)))
        return false;
    // Copied out because a file offset need not be aligned for the header type.
    std::vector<Phdr> segments(header.e_phnum);
    if (!segments.empty())
        std::memcpy(segments.data(), image + header.e_phoff, segments.size() * sizeof(Phdr));

    // The dynamic section gives the string table by its address once loaded;
    // the loadable segments map that address back to a file offset.
    auto fileOffset = [&segments](quint64 address, quint64 *offset) {
        for (const Phdr &segment : segments) {
            // Bounded by the size in the file, not in memory: a zero-filled tail has no bytes to
            // read. With p_vaddr 0x2000 and p_offset 0x1000, address 0x2150 gives offset 0x1150.
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr
                && address - segment.p_vaddr < segment.p_filesz) {
                *offset = segment.p_offset + (address - segment.p_vaddr);
                return true;
            }
        }
        return false;
    };
    for (const Phdr &segment : segments) {
        if (segment.p_type != PT_DYNAMIC || !inside(segment.p_offset, segment.p_filesz))
            continue;
        std::vector<Dyn> entries(segment.p_filesz / sizeof(Dyn));
        if (!entries.empty())
            std::memcpy(entries.data(), image + segment.p_offset, entries.size() * sizeof(Dyn));
        // A first pass finds the string table, since its entries may come after the names that
        // need it.
        quint64 stringTable = 0;
        quint64 stringTableSize = 0;
        bool hasStringTable = false;
        for (const Dyn &entry : entries) {
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_STRTAB) {
                stringTable = entry.d_un.d_ptr;
                hasStringTable = true;
            } else if (entry.d_tag == DT_STRSZ) {
                stringTableSize = entry.d_un.d_val;
            }
        }
        quint64 tableOffset = 0;
        if (!hasStringTable || !fileOffset(stringTable, &tableOffset) || !inside(tableOffset, stringTableSize))
            return false;
        const char *strings = reinterpret_cast<const char *>(image + tableOffset);
        for (const Dyn &entry : entries) {
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= stringTableSize)
                continue;
            const char *name = strings + entry.d_un.d_val;
            // The length stops at the table's end even if the last name has no NUL; the bytes are
            // copied, so names outlive the mapping.
            needed->append(QByteArray(name, int(qstrnlen(name, uint(stringTableSize - entry.d_un.d_val)))));
        }
        return true;
    }
    return true; // a static library image names no dependency
}

} // namespace

bool ELibraryDependencies::read(const QString &path, QList<QByteArray> *needed)
{
    needed->clear();
    QFile file(path);
    // At least EI_NIDENT bytes must exist for the identification checks below; neededNames checks
    // for the full header itself.
    if (!file.open(QIODevice::ReadOnly) || file.size() < EI_NIDENT)
        return false;
    const qint64 size = file.size();
    // The mapping lasts no longer than the QFile, so it is used only within this function.
    const uchar *image = file.map(0, size);
    if (!image)
        return false;
    if (std::memcmp(image, ELFMAG, SELFMAG) != 0)
        return false;
    // Header fields are read in native byte order without swapping, so the other order is refused.
    const int byteOrder = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB;
    if (image[EI_DATA] != byteOrder)
        return false;
    bool read = false;
    if (image[EI_CLASS] == ELFCLASS64)
        read = neededNames<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(image, size, needed);
    else if (image[EI_CLASS] == ELFCLASS32)
        read = neededNames<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(image, size, needed);
    if (!read)
        needed->clear();
    return read;
}

int ELibraryDependencies::qtMajorVersion(const QList<QByteArray> &needed)
{
    // The first matching name decides. In libQtCore.so.4 the character at index 5 is C, not a
    // digit, so the second test gives 4.
    for (const QByteArray &name : needed) {
        // Qt 5 and later: libQt<major><Module>.so.<major>.
        if (name.startsWith("libQt") && name.size() > 5 && name.at(5) >= '1' && name.at(5) <= '9')
            return name.at(5) - '0';
        // Qt 4: libQt<Module>.so.4.
        if (name.startsWith("libQt") && name.contains(".so.4"))
            return 4;
    }
    return 0;
}
