/*
 * Computes the size or the SHA-256 digest of a file and packs it as a short caption text plus a
 * fuller detail text. Each fact opens its own handle, and failures come back as a FileFact with ok
 * false and texts that can still be shown. The digest is built chunk by chunk in a Sha256Hash,
 * with the stop flag polled between chunks.
 */
#include "companion/FileFacts.h"

#include "platform/Raii.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

namespace
{
UniqueHandle OpenForReading(const std::wstring& path)
{
    // Sharing read, write and delete lets other programs go on using, renaming or deleting the
    // file while it is being read.
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// Owner of a hash algorithm provider and one hash object on it.
class Sha256Hash
{
  public:
    Sha256Hash()
    {
        if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        {
            algorithm = nullptr;
            return;
        }
        if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0)
            hash = nullptr;
    }
    ~Sha256Hash()
    {
        // The hash object was created on the provider, so it is destroyed before the provider is
        // closed.
        if (hash != nullptr)
            BCryptDestroyHash(hash);
        if (algorithm != nullptr)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    Sha256Hash(const Sha256Hash&) = delete;
    Sha256Hash& operator=(const Sha256Hash&) = delete;

    // Covers both steps of the constructor, since hash also stays null when the provider could not
    // be opened. Add and Finish need this to be true.
    bool Ready() const { return hash != nullptr; }
    bool Add(const unsigned char* data, ULONG size)
    {
        return BCryptHashData(hash, const_cast<PUCHAR>(data), size, 0) == 0;
    }
    bool Finish(unsigned char (&digest)[32])
    {
        return BCryptFinishHash(hash, digest, sizeof(digest), 0) == 0;
    }

  private:
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

FileFact Unreadable(const std::wstring& path)
{
    FileFact fact;
    fact.value = L"not readable";
    // Takes the thread's last error, so call this straight after the failing call, before another
    // API call can replace the code.
    fact.detail = L"cannot read " + path + L" (error " + std::to_wstring(GetLastError()) + L")";
    return fact;
}
} // namespace

std::wstring GroupDigits(unsigned long long value)
{
    std::wstring digits = std::to_wstring(value);
    // Works from the right so that earlier insertions do not shift later positions: 1234567 has 7
    // digits, so commas go in at 4 and then at 1. With three digits i starts at 0 and nothing is
    // inserted.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<size_t>(i), 1, L',');
    return digits;
}

FileFact FileSizeFact(const std::wstring& path)
{
    UniqueHandle file = OpenForReading(path);
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.Get(), &size))
        return Unreadable(path);
    FileFact fact;
    fact.ok = true;
    fact.value = GroupDigits(static_cast<unsigned long long>(size.QuadPart)) + L" bytes";
    fact.detail = std::to_wstring(size.QuadPart) + L" bytes";
    return fact;
}

FileFact Sha256Fact(const std::wstring& path, const std::atomic<bool>& stop)
{
    UniqueHandle file = OpenForReading(path);
    if (!file)
        return Unreadable(path);
    Sha256Hash hash;
    if (!hash.Ready())
        return FileFact{false, L"no checksum service", L"the system offers no SHA-256"};
    std::vector<unsigned char> chunk(1 << 16);
    for (;;)
    {
        // Checked once per chunk of 65536 bytes, so a stop request waits for at most one read and
        // one hashing step.
        if (stop.load())
            return FileFact{false, L"stopped", L"stopped"};
        DWORD read = 0;
        if (!ReadFile(file.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr))
            return Unreadable(path);
        // A successful read of zero bytes is the end of the file. An empty file gets here at once
        // and still yields a valid digest.
        if (read == 0)
            break;
        if (!hash.Add(chunk.data(), read))
            return FileFact{false, L"checksum failed", L"hashing failed"};
    }
    unsigned char digest[32];
    if (!hash.Finish(digest))
        return FileFact{false, L"checksum failed", L"hashing failed"};
    static const wchar_t hexDigits[] = L"0123456789abcdef";
    std::wstring hex;
    for (unsigned char digestByte : digest)
    {
        // High half first, so the byte 0xA7 becomes "a7".
        hex += hexDigits[digestByte >> 4];
        hex += hexDigits[digestByte & 0xF];
    }
    FileFact fact;
    fact.ok = true;
    fact.value = hex.substr(0, 16) + L"...";
    fact.detail = hex;
    return fact;
}
