// callback's executable file: how it is loaded, read from its ELF headers
//
// A static program needs no loader and no shared library, and it is still
// position-independent, so that each run is loaded at an address of its own.

#include <elf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct image {
	std::vector<char> bytes;

	template <class T>
	[[nodiscard]] bool read(std::size_t at, T &to) const
	{
		if (at > bytes.size() || bytes.size() - at < sizeof to)
			return false;
		std::memcpy(&to, bytes.data() + at, sizeof to);
		return true;
	}
};

// The string that starts at, or "?" where it runs off the file.
std::string
string_at(const image &im, std::size_t at)
{
	if (at >= im.bytes.size())
		return "?";
	auto from = im.bytes.begin() + static_cast<std::ptrdiff_t>(at);
	auto end = std::find(from, im.bytes.end(), '\0');
	return end == im.bytes.end() ? "?" : std::string(from, end);
}

// What the loader is told by the program headers.
struct loading {
	bool elf = false;
	int type = ET_NONE;
	bool interpreter = false;         // PT_INTERP: a dynamic loader is run first
	std::vector<std::string> needed;  // DT_NEEDED: shared libraries loaded with it
};

// Where in the file the loaded address that a dynamic entry of kind tag
// gives lies (the string table's, say), or 0.
template <class Phdr, class Dyn>
std::size_t
offset_of(const std::vector<Phdr> &loads, const std::vector<Dyn> &dynamic,
	  decltype(Dyn{}.d_tag) tag)
{
	auto d = std::find_if(dynamic.begin(), dynamic.end(),
			      [&](const Dyn &e) { return e.d_tag == tag; });
	if (d == dynamic.end())
		return 0;
	auto at = d->d_un.d_ptr;
	auto ph = std::find_if(loads.begin(), loads.end(), [&](const Phdr &p) {
		return at >= p.p_vaddr && at < p.p_vaddr + p.p_filesz;
	});
	return ph == loads.end() ? 0 : at - ph->p_vaddr + ph->p_offset;
}

// The headers of one class, 64-bit or 32-bit (ARM boards' armhf).
template <class Ehdr, class Phdr, class Dyn>
loading
read_as(const image &im)
{
	loading l;
	Ehdr eh{};
	if (!im.read(0, eh))
		return l;
	l.elf = true;
	l.type = eh.e_type;
	std::vector<Phdr> loads;
	std::vector<Dyn> dynamic;
	for (std::size_t i = 0; i < eh.e_phnum; i++) {
		Phdr ph{};
		if (!im.read(eh.e_phoff + (i * eh.e_phentsize), ph))
			break;
		if (ph.p_type == PT_INTERP)
			l.interpreter = true;
		if (ph.p_type == PT_LOAD)
			loads.push_back(ph);
		if (ph.p_type != PT_DYNAMIC)
			continue;
		Dyn d{};
		for (std::size_t at = ph.p_offset; im.read(at, d) && d.d_tag != DT_NULL;
		     at += sizeof d)
			dynamic.push_back(d);
	}
	auto strtab = offset_of(loads, dynamic, DT_STRTAB);
	for (const auto &d : dynamic)
		if (d.d_tag == DT_NEEDED)
			l.needed.push_back(strtab == 0 ? "?"
						       : string_at(im, strtab + d.d_un.d_val));
	return l;
}

loading
inspect(const char *path)
{
	std::ifstream f(path, std::ios::binary);
	image im{{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()}};
	std::array<unsigned char, EI_NIDENT> ident{};
	if (!im.read(0, ident) || std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0)
		return {};
	if (ident[EI_CLASS] == ELFCLASS64)
		return read_as<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(im);
	if (ident[EI_CLASS] == ELFCLASS32)
		return read_as<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(im);
	return {};
}

TEST(Executable, PositionIndependent)
{
	auto l = inspect(CALLBACK_EXE);
	ASSERT_TRUE(l.elf) << CALLBACK_EXE << " is not an ELF file";
	// ET_EXEC would be loaded at the one address its link gave it.
	EXPECT_EQ(l.type, ET_DYN) << "not position-independent: every run at the same address";
}

TEST(Executable, LinkedAsBuilt)
{
	auto l = inspect(CALLBACK_EXE);
	ASSERT_TRUE(l.elf) << CALLBACK_EXE << " is not an ELF file";
#ifdef CALLBACK_STATIC
	EXPECT_FALSE(l.interpreter) << "a static program runs no dynamic loader";
	EXPECT_TRUE(l.needed.empty()) << "a static program loads no shared library";
#else
	EXPECT_TRUE(l.interpreter) << "the default build is linked dynamically";
#ifndef CALLBACK_SANITIZE
	// 32-bit ARM's C++ code unwinds through libgcc_s's routines of the
	// ARM EABI, which every such program loads.
	std::vector<std::string> only = {"libc.so.6"};
#ifdef __arm__
	only.emplace_back("libgcc_s.so.1");
#endif
	auto needed = l.needed;
	std::sort(needed.begin(), needed.end());
	std::sort(only.begin(), only.end());
	EXPECT_EQ(needed, only) << "the C library and nothing else";
#endif
#endif
}

}  // namespace
