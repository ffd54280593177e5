// Locations: every path a user hands to the library (a local file, an
// http(s):// URL, an s3://, gs:// or az:// object, a /vsi... virtual path, a
// member of a zip archive) parsed into one value, and the resolution of such a
// value into a local file that any reader can open (downloaded or extracted
// into a private temporary directory that is deleted with the LocalPath).
//
// Also the two file-system helpers the writers share: private temporary
// directories and writing a file through a temporary sibling.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace gorvex::http {
class Remote;
}

namespace gorvex::vfs {

class Location {
 public:
  struct Local {
    std::string path;
    bool operator==(const Local&) const = default;
  };
  struct Http {
    std::string url;
    bool operator==(const Http&) const = default;
  };
  struct S3 {
    std::string bucket;
    std::string key;  // may be empty
    bool operator==(const S3&) const = default;
  };
  // The archive file's own location (never itself a zip) and an optional
  // member path inside it, without leading '/'.
  struct Zip {
    std::variant<Local, Http, S3> archive;
    std::optional<std::string> member;
    bool operator==(const Zip&) const = default;
  };

  Location(Local v) : v_(std::move(v)) {}
  Location(Http v) : v_(std::move(v)) {}
  Location(S3 v) : v_(std::move(v)) {}
  Location(Zip v) : v_(std::move(v)) {}

  // The full syntax, archive forms included. Never fails: anything not
  // recognised is a local path.
  //   parse("/vsis3/b/k/x.zip!y/z.tif") == Zip{S3{"b", "k/x.zip"}, "y/z.tif"}
  static Location parse(std::string_view text);
  // The same without the archive forms (and without trimming).
  static Location parse_unarchived(std::string_view text);

  // The last name component: the name a downloaded copy is stored under and
  // the name callers choose a format by. Empty when there is none.
  std::string file_name() const;

  bool is_local() const { return std::holds_alternative<Local>(v_); }
  bool is_zip() const { return std::holds_alternative<Zip>(v_); }
  bool is_remote() const { return std::holds_alternative<Http>(v_) || std::holds_alternative<S3>(v_); }
  const Local* local() const { return std::get_if<Local>(&v_); }
  const Http* http() const { return std::get_if<Http>(&v_); }
  const S3* s3() const { return std::get_if<S3>(&v_); }
  const Zip* zip() const { return std::get_if<Zip>(&v_); }
  // The location of a zip's archive file.
  static Location archive_of(const Zip& z);

  bool operator==(const Location&) const = default;

 private:
  std::variant<Local, Http, S3, Zip> v_;
};

// Readable form for test failures and messages: Local("a"), Http("u"),
// S3("b", "k"), Zip(<archive>, "m" | none).
std::string debug_string(const Location& l);

// A URL or S3 key with its extension replaced and its query kept:
//   with_extension("https://h/d/a.shp?x=1", "dbf") == "https://h/d/a.dbf?x=1"
// None when the last name has no '.'.
std::optional<std::string> with_extension(std::string_view text, std::string_view ext);

// A uniquely named directory "gorvex-XXXXXX" (or another prefix) in the
// system's temporary directory, made by mkdtemp (mode 0700), deleted with
// everything in it when the value goes away.
class TempDir {
 public:
  static Result<TempDir> make(std::string_view prefix = "gorvex-");
  TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempDir& operator=(TempDir&& o) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string p) : path_(std::move(p)) {}
  std::string path_;
};

// A location made readable as a local file. Owns the temporary directory of a
// downloaded or extracted input; must outlive every handle opened on `path`.
struct LocalPath {
  std::string path;
  std::optional<TempDir> temp_dir;
  const std::string& as_str() const { return path; }
};

// Local: the path as it is (not examined). Http/S3: downloaded into a fresh
// temporary directory (a .shp brings its .shx, .dbf, .prj and .cpg when the
// server has them). Zip: the archive (downloaded first when remote) is
// extracted into a fresh temporary directory; the member, or else the main
// dataset found in it, is the result. Entries with absolute names, '..'
// components or symbolic links make the whole archive refused.
Result<LocalPath> resolve_location(const Location& location);
// Location::parse, then resolve_location.
Result<LocalPath> resolve(std::string_view text);

// Downloads a remote location (Http or S3) into a new temporary directory.
Result<LocalPath> download(const Location& location);
// Extracts every entry of the zip file `archive_path` below `dir`, keeping
// relative paths.
Result<void> extract_all(const std::string& archive_path, const std::string& dir);

// The files (and *.zarr folders) below a directory, recursively.
Result<void> collect_files(const std::string& dir, std::vector<std::string>& out);
// The dataset of an extracted archive: the first path in path order whose
// extension has the highest priority (shp, gpkg, geojson, ... tif, ... zarr).
Result<std::optional<std::string>> find_main_dataset(const std::string& dir);

// Writes `path` through a temporary sibling: `write` is called with the name
// of a new, empty file in the same directory (same extension), and only when
// it succeeds is that file renamed over `path`. On failure the sibling is
// removed and an earlier file at `path` is left exactly as it was.
Result<void> write_via_temp(const std::string& path, const std::function<Result<void>(const std::string&)>& write);

// Whether an archive member name stays inside its archive: relative, no '..'
// component, no NUL.
bool safe_member_name(std::string_view name);

}  // namespace gorvex::vfs
