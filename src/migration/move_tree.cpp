// Moving a folder's contents where one rename cannot: into a folder that exists already,
// or onto another file system.
#include "migration/migration.hpp"

#include "base/diagnostic.hpp"
#include "base/files.hpp"
#include "base/temp_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>

namespace korvo::migration {
namespace {

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

struct Entry {
  std::string name;
  unsigned char type;  // d_type; DT_UNKNOWN when the listing did not say
};

// The entries of an open listing; entries that cannot be read are skipped.
std::vector<Entry> entries_of(DIR* dir) {
  std::vector<Entry> out;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      out.push_back({std::string(name), entry->d_type});
    }
  }
  return out;
}

// Whether the entry is a folder itself, its type read without following a link; the
// system's error number when it cannot be read.
std::expected<bool, int> is_folder(const std::filesystem::path& path, unsigned char type) {
  if (type != DT_UNKNOWN) {
    return type == DT_DIR;
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(errno);
  }
  return S_ISDIR(st.st_mode);
}

// The stem of the temporary files that copies are written to, in the destination folder.
// A copy reaches its final name whole, by one rename, or not at all: a short file at the
// final name would win over its intact source at the next attempt, and the source would
// be lost with the move.
constexpr std::string_view copy_stem = ".korvo-move";

enum class Copied { whole, left_out, destination_won };

// Copies the content of the regular file that `from` names (a link followed) to the new
// file `to`, with `from`'s permission bits. The copy stays private until it is whole and
// on the disk, and only then takes its name; the caller removes the source after that.
// Anything but a regular file (a FIFO, socket or device, or a link to one) is left out
// without being opened: it has no content to carry, and a FIFO would block the copy and a
// device might never end it. The error is the system's error text.
std::expected<Copied, std::string> copy_regular_file(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
  auto in = base::open_regular_file(from, std::numeric_limits<std::uint64_t>::max());
  if (!in) {
    if (in.error().kind == base::ReadError::Kind::not_regular) {
      return Copied::left_out;
    }
    return std::unexpected(in.error().text);
  }
  auto out = base::TempFile::create(to.parent_path() / copy_stem, base::private_file);
  if (!out) {
    return std::unexpected(out.error());
  }
  if (auto copied = base::copy_contents(in->fd.get(), out->fd(), std::numeric_limits<std::uint64_t>::max()); !copied) {
    return std::unexpected(copied.error());
  }
  while (::fchmod(out->fd(), in->mode) != 0) {
    if (errno != EINTR) {
      return std::unexpected(base::os_error(errno));
    }
  }
  // The source goes once the copy has its name: the copy must be on the disk by then.
  if (int e = out->sync(); e != 0) {
    return std::unexpected(base::os_error(e));
  }
  if (int e = out->close(); e != 0) {
    return std::unexpected(base::os_error(e));
  }
  // A file that reached the destination meanwhile wins, as one found before the copy does.
  if (int e = out->rename_to(to, false); e != 0) {
    if (e == EEXIST) {
      return Copied::destination_won;
    }
    return std::unexpected(base::os_error(e));
  }
  return Copied::whole;
}

}  // namespace

std::expected<void, std::string> move_tree(const std::filesystem::path& source,
                                           const std::filesystem::path& destination) {
  if (auto made = base::make_dirs(destination); !made) {
    return std::unexpected("creating " + base::path_text(destination) + ": " + made.error());
  }
  // A move killed in the middle of a copy left its temporary file here. No version ever
  // wrote through the bare stem: a file of that name is someone else's.
  base::remove_stale_temp_files(destination / copy_stem, base::StemFile::foreign);
  if (base::has_nul(source)) {
    return std::unexpected("reading " + base::path_text(source) + ": " + std::string(base::nul_in_path));
  }
  Dir dir(::opendir(source.c_str()), ::closedir);
  if (!dir) {
    return std::unexpected("reading " + base::path_text(source) + ": " + base::os_error(errno));
  }
  for (const Entry& entry : entries_of(dir.get())) {
    auto from = source / entry.name;
    auto to = destination / entry.name;
    auto folder = is_folder(from, entry.type);
    if (!folder) {
      return std::unexpected(base::os_error(folder.error()));
    }
    if (*folder) {
      if (auto moved = move_tree(from, to); !moved) {
        return moved;
      }
      continue;
    }
    // What the destination has already wins; the source's copy stays where it is.
    struct stat st{};
    if (::stat(to.c_str(), &st) == 0) {
      continue;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
      continue;
    }
    auto copied = copy_regular_file(from, to);
    if (!copied) {
      return std::unexpected("copying " + base::path_text(from) + ": " + copied.error());
    }
    if (*copied == Copied::left_out) {
      base::diagnostic("migration: " + base::path_text(from) + " is not a regular file and stays where it is");
    } else if (*copied == Copied::whole) {
      // The source goes only once the copy's name is on the disk too. When the flush
      // fails the source stays (the copy in place wins at the next move); a file system
      // that flushes no folders at all (EINVAL) has nothing more to give.
      if (int e = base::sync_folder(destination); e == 0 || e == EINVAL) {
        ::unlink(from.c_str());
      }
    }
  }
  return {};
}

void remove_emptied_tree(const std::filesystem::path& folder) {
  if (base::has_nul(folder)) {
    return;
  }
  if (Dir dir(::opendir(folder.c_str()), ::closedir); dir) {
    for (const Entry& entry : entries_of(dir.get())) {
      auto path = folder / entry.name;
      if (auto sub = is_folder(path, entry.type); sub && *sub) {
        remove_emptied_tree(path);
      }
    }
  }
  ::rmdir(folder.c_str());
}

}  // namespace korvo::migration
