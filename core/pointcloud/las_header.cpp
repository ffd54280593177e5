#include "core/pointcloud/las_header.h"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/pointcloud/source.h"

namespace gorvex::pointcloud {

namespace {

template <class T>
T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <class T>
void append(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.insert(out.end(), b, b + sizeof v);
}

void append_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

constexpr uint64_t kMaxEvlrPayload = uint64_t{1} << 32;

}  // namespace

namespace las {

uint16_t core_record_length(uint8_t format) {
  static constexpr uint16_t kLengths[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  return kLengths[format > 10 ? 10 : format];
}

uint16_t header_size_for(uint8_t major, uint8_t minor) {
  if (major == 1 && minor <= 2) return 227;
  if (major == 1 && minor == 3) return 235;
  return 375;
}

std::string utf8_lossy(std::span<const uint8_t> s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const auto cont = [&](size_t j) { return j < s.size() && (s[j] & 0xC0) == 0x80; };
  while (i < s.size()) {
    const uint8_t c = s[i];
    size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = cont(i + 1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const uint8_t lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (i + 1 < s.size() && s[i + 1] >= lo && s[i + 1] <= hi) {
        len = cont(i + 2) ? 3 : 0;
        if (!len) {
          out += "\xEF\xBF\xBD";
          i += 2;
          continue;
        }
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      const uint8_t lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      if (i + 1 < s.size() && s[i + 1] >= lo && s[i + 1] <= hi) {
        size_t k = 2;
        while (k < 4 && cont(i + k)) ++k;
        if (k == 4) {
          len = 4;
        } else {
          out += "\xEF\xBF\xBD";
          i += k;
          continue;
        }
      }
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += 1;
    } else {
      out.append(reinterpret_cast<const char*>(s.data() + i), len);
      i += len;
    }
  }
  return out;
}

std::string c_str(std::span<const uint8_t> field) {
  if (field.empty()) return {};  // an empty record's data may be no pointer at all
  const void* nul = std::memchr(field.data(), 0, field.size());
  const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field.data()) : field.size();
  return utf8_lossy(field.first(n));
}

std::vector<uint8_t> fixed_str(std::string_view text, size_t width) {
  std::vector<uint8_t> out(width, 0);
  if (!text.empty()) std::memcpy(out.data(), text.data(), std::min(width, text.size()));
  return out;
}

std::string format_guid(std::span<const uint8_t, 16> b) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", get<uint32_t>(b.data()),
                get<uint16_t>(b.data() + 4), get<uint16_t>(b.data() + 6), b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return buf;
}

std::array<uint8_t, 16> parse_guid(std::string_view text) {
  std::array<uint8_t, 16> out{};
  std::vector<uint8_t> digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(static_cast<uint8_t>(c - '0'));
    else if (c >= 'a' && c <= 'f') digits.push_back(static_cast<uint8_t>(c - 'a' + 10));
    else if (c >= 'A' && c <= 'F') digits.push_back(static_cast<uint8_t>(c - 'A' + 10));
  }
  if (digits.size() != 32) return out;
  for (size_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(digits[2 * i] << 4 | digits[2 * i + 1]);
  std::swap(out[0], out[3]);
  std::swap(out[1], out[2]);
  std::swap(out[4], out[5]);
  std::swap(out[6], out[7]);
  return out;
}

}  // namespace las

Vlr Vlr::make(std::string user_id, uint16_t record_id, std::string description, std::vector<uint8_t> data) {
  return Vlr{std::move(user_id), record_id, std::move(description), std::move(data)};
}

Result<void> Vlr::write(std::vector<uint8_t>& out, bool extended) const {
  if (!extended && data.size() > 65535) {
    return kxbase::Err(Error::invalid_argument("VLR " + user_id + "/" + std::to_string(record_id) +
                                               " is too large for a VLR"));
  }
  append<uint16_t>(out, 0);
  append_bytes(out, las::fixed_str(user_id, 16));
  append<uint16_t>(out, record_id);
  if (extended) append<uint64_t>(out, data.size());
  else append<uint16_t>(out, static_cast<uint16_t>(data.size()));
  append_bytes(out, las::fixed_str(description, 32));
  append_bytes(out, data);
  return {};
}

Result<LasHeader> LasHeader::read(Source& src) {
  KX_RETURN_IF_ERROR(src.seek_to(0));
  uint8_t b[375] = {};
  KX_ASSIGN_OR_RETURN(size_t got, src.read_full(std::span<uint8_t>(b, 227)));
  if (got < 227 || std::memcmp(b, "LASF", 4) != 0) {
    return kxbase::Err(Error::invalid_data("not a LAS file: no LASF signature"));
  }
  const uint16_t h = get<uint16_t>(b + 94);
  if (h < 227) {
    return kxbase::Err(Error::invalid_data("LAS header size " + std::to_string(h) + " is smaller than 227 bytes"));
  }
  const size_t rest = std::min<size_t>(h, 375) - 227;
  if (rest > 0) {
    KX_ASSIGN_OR_RETURN(size_t more, src.read_full(std::span<uint8_t>(b + 227, rest)));
    if (more < rest) return kxbase::Err(Error::invalid_data("truncated LAS header"));
  }
  LasHeader hd;
  const uint8_t format_byte = b[104];
  hd.point_format = format_byte & 0x3F;
  if (hd.point_format > 10) {
    return kxbase::Err(Error::unsupported("LAS point data format " + std::to_string(hd.point_format)));
  }
  hd.compressed = (format_byte & 0x80) != 0;
  hd.file_source_id = get<uint16_t>(b + 4);
  hd.global_encoding = get<uint16_t>(b + 6);
  hd.guid = las::format_guid(std::span<const uint8_t, 16>(b + 8, 16));
  hd.version = {b[24], b[25]};
  hd.system_identifier = las::c_str(std::span<const uint8_t>(b + 26, 32));
  hd.generating_software = las::c_str(std::span<const uint8_t>(b + 58, 32));
  hd.creation_day = get<uint16_t>(b + 90);
  hd.creation_year = get<uint16_t>(b + 92);
  hd.header_size = h;
  hd.offset_to_point_data = get<uint32_t>(b + 96);
  const uint32_t vlr_count = get<uint32_t>(b + 100);
  hd.point_record_length = get<uint16_t>(b + 105);
  hd.point_count = get<uint32_t>(b + 107);
  hd.points_by_return.assign(5, 0);
  for (size_t i = 0; i < 5; ++i) hd.points_by_return[i] = get<uint32_t>(b + 111 + 4 * i);
  for (size_t a = 0; a < 3; ++a) {
    hd.scale[a] = get<double>(b + 131 + 8 * a);
    hd.offset[a] = get<double>(b + 155 + 8 * a);
    hd.max[a] = get<double>(b + 179 + 16 * a);
    hd.min[a] = get<double>(b + 187 + 16 * a);
  }
  uint32_t evlr_count = 0;
  if (h >= 235 && hd.at_least(3)) hd.start_of_waveform_data = get<uint64_t>(b + 227);
  if (h >= 375 && hd.at_least(4)) {
    hd.start_of_first_evlr = get<uint64_t>(b + 235);
    evlr_count = get<uint32_t>(b + 243);
    const uint64_t count64 = get<uint64_t>(b + 247);
    if (count64 != 0 || hd.point_count == 0) {
      hd.point_count = count64;
      hd.points_by_return.assign(15, 0);
      for (size_t i = 0; i < 15; ++i) hd.points_by_return[i] = get<uint64_t>(b + 255 + 8 * i);
    }
  }

  // VLRs live between the header and the point data; none may run past it.
  KX_RETURN_IF_ERROR(src.seek_to(h));
  uint64_t p = h;
  for (uint32_t i = 0; i < vlr_count; ++i) {
    p += 54;
    if (p > hd.offset_to_point_data) break;
    uint8_t v[54];
    KX_RETURN_IF_ERROR(src.read_exact(v));
    const uint64_t declared = get<uint16_t>(v + 20);
    const uint64_t len = std::min<uint64_t>(declared, hd.offset_to_point_data - p);
    Vlr vlr;
    vlr.user_id = las::c_str(std::span<const uint8_t>(v + 2, 16));
    vlr.record_id = get<uint16_t>(v + 18);
    vlr.description = las::c_str(std::span<const uint8_t>(v + 22, 32));
    vlr.data.resize(len);
    KX_RETURN_IF_ERROR(src.read_exact(vlr.data));
    hd.vlrs.push_back(std::move(vlr));
    p += len;
  }

  if (evlr_count != 0 && hd.start_of_first_evlr != 0) {
    uint64_t s = hd.start_of_first_evlr;
    for (uint32_t i = 0; i < evlr_count; ++i) {
      KX_RETURN_IF_ERROR(src.seek_to(s));
      uint8_t e[60];
      KX_ASSIGN_OR_RETURN(size_t n, src.read_full(e));
      if (n < 60) break;
      const uint64_t len = get<uint64_t>(e + 20);
      if (len > kMaxEvlrPayload) return kxbase::Err(Error::invalid_data("EVLR of " + std::to_string(len) + " bytes"));
      Vlr vlr;
      vlr.user_id = las::c_str(std::span<const uint8_t>(e + 2, 16));
      vlr.record_id = get<uint16_t>(e + 18);
      vlr.description = las::c_str(std::span<const uint8_t>(e + 28, 32));
      // The COPC hierarchy is paged in on demand, never read whole here.
      if (!(vlr.user_id == "copc" && vlr.record_id == 1000)) {
        // read_at checks the length against the data before allocating.
        KX_ASSIGN_OR_RETURN(vlr.data, src.read_at(s + 60, len));
      }
      hd.evlrs.push_back(std::move(vlr));
      s += len + 60;
    }
  }

  const uint16_t core = las::core_record_length(hd.point_format);
  if (hd.point_record_length < core) {
    return kxbase::Err(Error::invalid_data("point record length " + std::to_string(hd.point_record_length) +
                                           " is shorter than format " + std::to_string(hd.point_format) + "'s " +
                                           std::to_string(core) + " bytes"));
  }
  KX_RETURN_IF_ERROR(src.seek_to(hd.offset_to_point_data));
  return hd;
}

uint64_t LasHeader::data_offset() const {
  uint64_t n = las::header_size_for(version[0], version[1]);
  for (const Vlr& v : vlrs) n += 54 + v.data.size();
  return n;
}

Result<void> LasHeader::write(std::vector<uint8_t>& out) const {
  const uint16_t size = las::header_size_for(version[0], version[1]);
  std::vector<uint8_t> b(size, 0);
  std::memcpy(b.data(), "LASF", 4);
  put<uint16_t>(&b[4], file_source_id);
  put<uint16_t>(&b[6], global_encoding);
  const auto guid_bytes = las::parse_guid(guid);
  std::memcpy(&b[8], guid_bytes.data(), 16);
  b[24] = version[0];
  b[25] = version[1];
  const auto sys = las::fixed_str(system_identifier, 32);
  std::memcpy(&b[26], sys.data(), 32);
  const auto gen = las::fixed_str(generating_software, 32);
  std::memcpy(&b[58], gen.data(), 32);
  put<uint16_t>(&b[90], creation_day);
  put<uint16_t>(&b[92], creation_year);
  put<uint16_t>(&b[94], size);
  put<uint32_t>(&b[96], offset_to_point_data);
  put<uint32_t>(&b[100], static_cast<uint32_t>(vlrs.size()));
  b[104] = static_cast<uint8_t>(point_format | (compressed ? 0x80 : 0));
  put<uint16_t>(&b[105], point_record_length);
  const bool legacy = point_format < 6 && point_count < (uint64_t{1} << 32);
  put<uint32_t>(&b[107], legacy ? static_cast<uint32_t>(point_count) : 0);
  for (size_t i = 0; i < 5; ++i) {
    const uint64_t v = i < points_by_return.size() ? points_by_return[i] : 0;
    put<uint32_t>(&b[111 + 4 * i], legacy && v < (uint64_t{1} << 32) ? static_cast<uint32_t>(v) : 0);
  }
  for (size_t a = 0; a < 3; ++a) {
    put<double>(&b[131 + 8 * a], scale[a]);
    put<double>(&b[155 + 8 * a], offset[a]);
    put<double>(&b[179 + 16 * a], max[a]);
    put<double>(&b[187 + 16 * a], min[a]);
  }
  if (size >= 235) put<uint64_t>(&b[227], start_of_waveform_data);
  if (size >= 375) {
    put<uint64_t>(&b[235], start_of_first_evlr);
    put<uint32_t>(&b[243], static_cast<uint32_t>(evlrs.size()));
    put<uint64_t>(&b[247], point_count);
    for (size_t i = 0; i < 15; ++i) {
      put<uint64_t>(&b[255 + 8 * i], i < points_by_return.size() ? points_by_return[i] : 0);
    }
  }
  out.insert(out.end(), b.begin(), b.end());
  uint64_t end = size;
  for (const Vlr& v : vlrs) {
    KX_RETURN_IF_ERROR(v.write(out, false));
    end += 54 + v.data.size();
  }
  if (offset_to_point_data > end) out.insert(out.end(), offset_to_point_data - end, 0);
  return {};
}

Result<void> LasHeader::write_evlrs(std::vector<uint8_t>& out) const {
  for (const Vlr& v : evlrs) KX_RETURN_IF_ERROR(v.write(out, true));
  return {};
}

std::string LasHeader::version_string() const {
  return std::to_string(version[0]) + "." + std::to_string(version[1]);
}

std::string LasHeader::to_json() const {
  using J = nlohmann::ordered_json;
  const auto triple = [](const std::array<double, 3>& t) {
    J a = J::array();
    for (double v : t) a.push_back(std::isfinite(v) ? J(v) : J(nullptr));
    return a;
  };
  const auto records = [](const std::vector<Vlr>& list) {
    J a = J::array();
    for (const Vlr& v : list) {
      J o = J::object();
      o["user_id"] = v.user_id;
      o["record_id"] = v.record_id;
      o["description"] = v.description;
      a.push_back(std::move(o));
    }
    return a;
  };
  J j = J::object();
  j["version"] = J::array({version[0], version[1]});
  j["point_format"] = point_format;
  j["point_record_length"] = point_record_length;
  j["compressed"] = compressed;
  j["file_source_id"] = file_source_id;
  j["global_encoding"] = global_encoding;
  j["guid"] = guid;
  j["system_identifier"] = system_identifier;
  j["generating_software"] = generating_software;
  j["creation_day"] = creation_day;
  j["creation_year"] = creation_year;
  j["header_size"] = header_size;
  j["offset_to_point_data"] = offset_to_point_data;
  j["point_count"] = point_count;
  j["points_by_return"] = points_by_return;
  j["scale"] = triple(scale);
  j["offset"] = triple(offset);
  j["min"] = triple(min);
  j["max"] = triple(max);
  j["start_of_waveform_data"] = start_of_waveform_data;
  j["start_of_first_evlr"] = start_of_first_evlr;
  j["vlrs"] = records(vlrs);
  j["evlrs"] = records(evlrs);
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace gorvex::pointcloud
