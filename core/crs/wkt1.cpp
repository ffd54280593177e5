#include "core/crs/wkt1.h"

#include <cmath>
#include <limits>

#include "base/number_format.h"
#include "base/stack_room.h"
#include "base/text.h"
#include "base/white_space.h"
#include "core/crs/params.h"

namespace gorvex::crs::wkt1 {

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool keyword_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Bytes that are not valid UTF-8 become U+FFFD, one per maximal ill-formed
// subpart (Unicode Standard, section 3.9, "U+FFFD substitution of maximal
// subparts").
std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < in.size(); ++k) {
      auto c = static_cast<unsigned char>(in[i + k]);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
    }
    if (k == len) out.append(in.substr(i, len));
    else out += kReplacement;
    i += k;
  }
  return out;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  std::optional<Node> read(size_t& pos, int depth) {
    if (depth > kMaxDepth || !kxbase::stack_has_room()) return std::nullopt;
    skip_space(pos);
    Node n;
    size_t start = pos;
    while (pos < t_.size() && keyword_char(t_[pos])) ++pos;
    n.keyword = std::string(t_.substr(start, pos - start));
    skip_space(pos);
    if (pos >= t_.size() || (t_[pos] != '[' && t_[pos] != '(')) return std::nullopt;
    const char close = t_[pos] == '[' ? ']' : ')';
    const char other_close = close == ']' ? ')' : ']';
    ++pos;
    for (;;) {
      if (pos >= t_.size()) return std::nullopt;
      char c = t_[pos];
      if (ascii_space(c) || c == ',') {
        ++pos;
      } else if (c == close) {
        ++pos;
        return n;
      } else if (c == other_close) {
        return std::nullopt;  // mismatched brackets have no meaning here
      } else if (c == '"') {
        Arg a;
        a.kind = Arg::Kind::Quoted;
        auto text = quoted(pos);
        if (!text) return std::nullopt;
        a.text = std::move(*text);
        n.args.push_back(std::move(a));
      } else {
        size_t token_start = pos;
        while (pos < t_.size() && !is_delimiter(t_[pos])) ++pos;
        if (pos < t_.size() && (t_[pos] == '[' || t_[pos] == '(')) {
          pos = token_start;
          auto child = read(pos, depth + 1);
          if (!child) return std::nullopt;
          Arg a;
          a.kind = Arg::Kind::Node;
          a.node.push_back(std::move(*child));
          n.args.push_back(std::move(a));
          continue;
        }
        std::string_view token = kxbase::trim_white_space(t_.substr(token_start, pos - token_start));
        Arg a;
        if (auto v = parse_number(token)) {
          a.kind = Arg::Kind::Number;
          a.number = *v;
        } else {
          a.kind = Arg::Kind::Word;
          a.text = std::string(token);
        }
        n.args.push_back(std::move(a));
      }
    }
  }

 private:
  static bool is_delimiter(char c) { return c == '(' || c == ')' || c == ',' || c == '[' || c == ']'; }

  void skip_space(size_t& pos) const {
    while (pos < t_.size() && ascii_space(t_[pos])) ++pos;
  }

  // At an opening quote: the string's bytes with doubled quotes undoubled.
  std::optional<std::string> quoted(size_t& pos) const {
    std::string raw;
    ++pos;
    for (;;) {
      size_t q = t_.find('"', pos);
      if (q == std::string_view::npos) return std::nullopt;
      raw.append(t_.substr(pos, q - pos));
      if (q + 1 < t_.size() && t_[q + 1] == '"') {
        raw.push_back('"');
        pos = q + 2;
        continue;
      }
      pos = q + 1;
      return utf8_lossy(raw);
    }
  }

  std::string_view t_;
};

std::string fmt(double v) { return kxbase::format_shortest(v); }

// Normalised (name, value) pairs of the PARAMETER nodes, in text order.
using ParamList = std::vector<std::pair<std::string, double>>;

std::optional<double> find_param(const ParamList& params, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    for (const auto& [key, value] : params)
      if (key == name) return value;
  return std::nullopt;
}

struct Method {
  std::initializer_list<std::string_view> names;
  enum Kind {
    Aea, Krovak, Cass, Merc2sp, Merc1sp, MercSphere, Poly, EqEarth, Tmerc, TmercSouth, Eqc, Ortho,
    Stere, PolarStere, StereNorth, StereSouth, Sterea, Omerc, OmercNoUoff, Somerc, Nzmg, Cea, Aeqd,
    Laea, Lcc2sp, Lcc1sp, LocalOrtho, Gstmerc, ImwP, Nsper, PeirceQ
  } kind;
};

const Method kMethods[] = {
    {{"albers", "albersequalarea", "albersconicequalarea"}, Method::Aea},
    {{"krovak"}, Method::Krovak},
    {{"cassini", "cassinisoldner"}, Method::Cass},
    {{"mercator", "mercator2sp"}, Method::Merc2sp},
    {{"mercator1sp"}, Method::Merc1sp},
    {{"mercatorauxiliarysphere", "popularvisualisationpseudomercator"}, Method::MercSphere},
    {{"polyconic", "americanpolyconic"}, Method::Poly},
    {{"equalearth"}, Method::EqEarth},
    {{"gausskruger", "transversemercator", "transversemercatorcomplex"}, Method::Tmerc},
    {{"transversemercatorsouthorientated"}, Method::TmercSouth},
    {{"platecarree", "equirectangular", "equidistantcylindrical"}, Method::Eqc},
    {{"orthographic"}, Method::Ortho},
    {{"stereographic"}, Method::Stere},
    {{"polarstereographic", "polarstereographicvarianta", "polarstereographicvariantb"}, Method::PolarStere},
    {{"stereographicnorthpole"}, Method::StereNorth},
    {{"stereographicsouthpole"}, Method::StereSouth},
    {{"doublestereographic", "obliquestereographic"}, Method::Sterea},
    {{"obliquemercator", "hotineobliquemercatorvariantb", "hotineobliquemercatorazimuthcenter"}, Method::Omerc},
    {{"hotineobliquemercator", "hotineobliquemercatorvarianta", "hotineobliquemercatorazimuthnaturalorigin"},
     Method::OmercNoUoff},
    {{"swissobliquemercator", "swissobliquecylindrical", "hotineobliquemercatorazimuthcenterswiss"}, Method::Somerc},
    {{"newzealandmapgrid"}, Method::Nzmg},
    {{"cylindricalequalarea", "lambertcylindricalequalarea"}, Method::Cea},
    {{"azimuthalequidistant", "modifiedazimuthalequidistant"}, Method::Aeqd},
    {{"lambertazimuthalequalarea"}, Method::Laea},
    {{"lambertconformalconic", "lambertconformalconic2sp", "lambertconformalconic2spbelgium"}, Method::Lcc2sp},
    {{"lambertconformalconic1sp"}, Method::Lcc1sp},
    // ESRI calls the method "Local".
    {{"localorthographic", "local"}, Method::LocalOrtho},
    {{"gaussschreibertransversemercator"}, Method::Gstmerc},
    {{"internationalmapoftheworldpolyconic"}, Method::ImwP},
    // ESRI's name of the vertical perspective (EPSG method 9838).
    {{"verticalnearsideperspective"}, Method::Nsper},
    {{"peircequincuncial"}, Method::PeirceQ},
};

const Method* find_method(std::string_view normalised) {
  for (const Method& m : kMethods)
    for (std::string_view name : m.names)
      if (name == normalised) return &m;
  return nullptr;
}

class ProjWriter {
 public:
  void token(std::string_view key, double v) { add(std::string(key) + "=" + fmt(v)); }
  void opt(std::string_view key, const std::optional<double>& v) {
    if (v) token(key, *v);
  }
  void add(std::string t) {
    if (!out_.empty()) out_ += ' ';
    out_ += "+";
    out_ += t;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

const Node* Node::child(std::string_view name) const {
  for (const Arg& a : args)
    if (const Node* n = a.as_node(); n && kxbase::ascii_iequals(n->keyword, name)) return n;
  return nullptr;
}

std::vector<const Node*> Node::children(std::string_view name) const {
  std::vector<const Node*> out;
  for (const Arg& a : args)
    if (const Node* n = a.as_node(); n && kxbase::ascii_iequals(n->keyword, name)) out.push_back(n);
  return out;
}

std::optional<double> Node::num(size_t index) const {
  if (index >= args.size()) return std::nullopt;
  const Arg& a = args[index];
  if (a.kind == Arg::Kind::Number) return a.number;
  if (a.kind == Arg::Kind::Quoted) return parse_number(kxbase::trim_white_space(a.text));
  return std::nullopt;
}

std::optional<uint32_t> Node::epsg() const {
  const Node* id = child("AUTHORITY");
  if (!id) id = child("ID");
  if (!id || id->args.size() < 2) return std::nullopt;
  const Arg& auth = id->args[0];
  if (auth.kind != Arg::Kind::Quoted || !kxbase::ascii_iequals(auth.text, "EPSG")) return std::nullopt;
  const Arg& code = id->args[1];
  if (code.kind == Arg::Kind::Number) {
    double v = std::trunc(code.number);
    if (std::isnan(v) || v <= 0.0) return 0u;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(v);
  }
  if (code.kind == Arg::Kind::Quoted) return parse_u32(kxbase::trim_white_space(code.text));
  return std::nullopt;
}

std::optional<Node> node(std::string_view text, size_t& pos) { return Reader(text).read(pos, 0); }

std::string norm(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

std::optional<std::string> turned_axes(const std::vector<const Node*>& axes) {
  if (axes.size() < 2) return std::nullopt;
  std::string letters;
  for (size_t i = 0; i < 2; ++i) {
    const std::string d = axes[i]->args.size() >= 2 ? norm(axes[i]->args[1].text) : std::string();
    if (d != "north" && d != "east" && d != "south" && d != "west") return std::nullopt;
    letters += d[0];
  }
  const auto is_ns = [](char c) { return c == 'n' || c == 's'; };
  if (is_ns(letters[0]) == is_ns(letters[1])) return std::nullopt;
  if (letters.find_first_of("sw") == std::string::npos) return std::nullopt;
  return "axis=" + letters + "u";
}

std::optional<Converted> to_proj(const Node& top) {
  const bool geographic = kxbase::ascii_iequals(top.keyword, "GEOGCS");
  if (!geographic && !kxbase::ascii_iequals(top.keyword, "PROJCS")) return std::nullopt;
  const Node* geog = geographic ? &top : top.child("GEOGCS");
  if (!geog) return std::nullopt;

  const Node* datum = geog->child("DATUM");
  if (!datum) return std::nullopt;
  const Node* ellipsoid = datum->child("SPHEROID");
  if (!ellipsoid) ellipsoid = datum->child("ELLIPSOID");
  if (!ellipsoid || ellipsoid->args.size() < 3) return std::nullopt;
  auto a = ellipsoid->num(1);
  auto rf = ellipsoid->num(2);
  if (!a || !rf) return std::nullopt;

  double deg = 1.0;
  if (const Node* unit = geog->child("UNIT"))
    if (auto rad = unit->num(1)) deg = *rad * 57.29577951308232;
  if (std::fabs(deg - 1.0) < 1e-9) deg = 1.0;
  else if (std::fabs(deg - 0.9) < 1e-9) deg = 0.9;  // grads

  // The prime meridian of a WKT1 text is in degrees whatever the angular
  // unit (NTF (Paris) writes PRIMEM["Paris",2.33722917] beside grads).
  double pm = 0.0;
  if (const Node* primem = geog->child("PRIMEM")) pm = primem->num(1).value_or(0.0);

  std::vector<double> towgs84;
  if (const Node* shift = datum->child("TOWGS84"))
    for (size_t i = 0; i < shift->args.size(); ++i)
      if (auto v = shift->num(i)) towgs84.push_back(*v);

  auto datum_tokens = [&](ProjWriter& w, bool sphere_of_a) {
    w.token("a", *a);
    if (sphere_of_a || *rf == 0.0) w.token("b", *a);
    else w.token("rf", *rf);
    if (pm != 0.0) w.token("pm", pm);
    if (!towgs84.empty()) {
      std::string list;
      for (double v : towgs84) {
        if (!list.empty()) list += ',';
        list += fmt(v);
      }
      w.add("towgs84=" + list);
    }
  };

  if (geographic) {
    ProjWriter w;
    w.add("proj=longlat");
    datum_tokens(w, false);
    if (std::fabs(deg - 1.0) > 1e-12) w.token("to_deg", deg);
    return Converted{w.take(), top};
  }

  double to_meter = 1.0;
  if (auto units = top.children("UNIT"); !units.empty()) to_meter = units.back()->num(1).value_or(1.0);

  ParamList params;
  for (const Node* p : top.children("PARAMETER")) {
    if (p->args.empty() || p->args[0].kind != Arg::Kind::Quoted) continue;
    if (auto v = p->num(1)) params.emplace_back(norm(p->args[0].text), *v);
  }
  auto scaled = [](std::optional<double> v, double factor) -> std::optional<double> {
    if (v) return *v * factor;
    return std::nullopt;
  };
  const auto lon_0 = scaled(find_param(params, {"centralmeridian", "longitudeofcenter", "longitudeoforigin",
                                                "longitudeofnaturalorigin", "longitudeofcentre"}), deg);
  const auto lat_0 = scaled(find_param(params, {"latitudeoforigin", "latitudeofcenter", "latitudeofnaturalorigin",
                                                "latitudeofcentre"}), deg);
  const auto k = find_param(params, {"scalefactor", "scalefactoratnaturalorigin", "scalefactoroninitialline"});
  const auto lat_1 = scaled(find_param(params, {"standardparallel1", "standardparallel",
                                                "latitudeof1ststandardparallel"}), deg);
  const auto lat_2 = scaled(find_param(params, {"standardparallel2", "latitudeof2ndstandardparallel"}), deg);
  const double x_0 = find_param(params, {"falseeasting", "eastingatfalseorigin", "eastingatprojectioncentre"})
                         .value_or(0.0) * to_meter;
  const double y_0 = find_param(params, {"falsenorthing", "northingatfalseorigin", "northingatprojectioncentre"})
                         .value_or(0.0) * to_meter;
  const auto alpha = scaled(find_param(params, {"azimuth", "azimuthofinitialline"}), deg);
  auto gamma = scaled(find_param(params, {"rectifiedgridangle", "angleofrectifiedtoskewedgrid"}), deg);
  if (!gamma) gamma = alpha;

  const Node* projection = top.child("PROJECTION");
  if (!projection || projection->args.empty() || projection->args[0].kind != Arg::Kind::Quoted) return std::nullopt;
  const Method* method = find_method(norm(projection->args[0].text));
  if (!method) return std::nullopt;
  // A Mercator whose PROJ4 extension puts it on the sphere of the major axis
  // is the web's Pseudo-Mercator (spherical formulas on WGS 84 positions), as
  // the registry's WKT1 of EPSG:3857 writes it.
  if (method->kind == Method::Merc1sp || method->kind == Method::Merc2sp) {
    if (const Node* ext = top.child("EXTENSION"); ext && ext->args.size() >= 2) {
      const std::string& proj = ext->args[1].text;
      const Params ext_params = Params::parse(proj);
      const auto ea = ext_params.f64("a"), eb = ext_params.f64("b");
      if (ext_params.str("proj") == "merc" && ea && eb && *ea == *eb && *ea == *a) {
        static const Method kSphere{{}, Method::MercSphere};
        method = &kSphere;
      }
    }
  }

  ProjWriter w;
  auto k_default = [&](std::string_view key, double d) { w.token(key, k.value_or(d)); };
  bool sphere_of_a = false;
  switch (method->kind) {
    case Method::Aea:
      w.add("proj=aea");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0), w.opt("lat_1", lat_1), w.opt("lat_2", lat_2);
      break;
    case Method::Krovak:
      w.add("proj=krovak");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0), w.opt("alpha", alpha);
      k_default("k", 0.9999);
      break;
    case Method::Cass:
      w.add("proj=cass");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0);
      break;
    case Method::Merc2sp:
      w.add("proj=merc");
      w.opt("lon_0", lon_0);
      if (lat_1) w.token("lat_ts", *lat_1);
      else k_default("k", 1.0);
      break;
    case Method::Merc1sp:
      w.add("proj=merc");
      w.opt("lon_0", lon_0);
      k_default("k", 1.0);
      break;
    case Method::MercSphere:
      w.add("proj=merc");
      w.opt("lon_0", lon_0);
      sphere_of_a = true;
      break;
    case Method::Poly:
      w.add("proj=poly");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0);
      break;
    case Method::EqEarth:
      w.add("proj=eqearth");
      w.opt("lon_0", lon_0);
      break;
    case Method::Tmerc:
    case Method::TmercSouth:
      w.add("proj=tmerc");
      if (method->kind == Method::TmercSouth) w.add("axis=wsu");
      w.token("lat_0", lat_0.value_or(0.0));
      w.opt("lon_0", lon_0);
      k_default("k", 1.0);
      break;
    case Method::Eqc:
      w.add("proj=eqc");
      w.opt("lat_ts", lat_1), w.opt("lat_0", lat_0), w.opt("lon_0", lon_0);
      break;
    case Method::Ortho:
      w.add("proj=ortho");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0);
      break;
    case Method::Stere:
      w.add("proj=stere");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0);
      k_default("k", 1.0);
      break;
    case Method::PolarStere: {
      w.add("proj=stere");
      double v = lat_0 ? *lat_0 : (lat_1 ? *lat_1 : 90.0);
      w.add(v < 0 ? "lat_0=-90" : "lat_0=90");
      if (std::fabs(std::fabs(v) - 90.0) > 1e-9) w.token("lat_ts", v);
      w.opt("lon_0", lon_0);
      k_default("k", 1.0);
      break;
    }
    case Method::StereNorth:
    case Method::StereSouth:
      w.add("proj=stere");
      w.add(method->kind == Method::StereNorth ? "lat_0=90" : "lat_0=-90");
      w.opt("lat_ts", lat_1), w.opt("lon_0", lon_0);
      k_default("k", 1.0);
      break;
    case Method::Sterea:
      w.add("proj=sterea");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0);
      k_default("k", 1.0);
      break;
    case Method::Omerc:
    case Method::OmercNoUoff:
      w.add("proj=omerc");
      if (method->kind == Method::OmercNoUoff) w.add("no_uoff");
      w.opt("lat_0", lat_0), w.opt("lonc", lon_0), w.opt("alpha", alpha), w.opt("gamma", gamma);
      k_default("k", 1.0);
      break;
    case Method::Somerc:
      w.add("proj=somerc");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0);
      k_default("k_0", 1.0);
      break;
    case Method::Nzmg:
      w.add("proj=nzmg");
      break;
    case Method::Cea:
      w.add("proj=cea");
      w.opt("lat_ts", lat_1), w.opt("lon_0", lon_0);
      break;
    case Method::Aeqd:
      w.add("proj=aeqd");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0);
      break;
    case Method::Laea:
      w.add("proj=laea");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0);
      break;
    case Method::Lcc2sp:
      w.add("proj=lcc");
      if (lat_1 && lat_2) {
        w.token("lat_1", *lat_1);
        w.token("lat_2", *lat_2);
      } else if (lat_1 || lat_0) {
        w.token("lat_1", lat_1 ? *lat_1 : *lat_0);
      }
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0), w.opt("k_0", k);
      break;
    case Method::Lcc1sp:
      w.add("proj=lcc");
      w.opt("lat_1", lat_0), w.opt("lat_0", lat_0), w.opt("lon_0", lon_0);
      k_default("k_0", 1.0);
      break;
    case Method::LocalOrtho:
      w.add("proj=ortho");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0), w.opt("alpha", alpha);
      k_default("k", 1.0);
      break;
    case Method::Gstmerc:
      w.add("proj=gstmerc");
      w.token("lat_0", lat_0.value_or(0.0));
      w.opt("lon_0", lon_0);
      k_default("k", 1.0);
      break;
    case Method::ImwP: {
      // Both standard parallels are required; the sheet's standard meridian
      // has no WKT parameter and takes its default by latitude.
      const auto first = scaled(find_param(params, {"latitudeof1stpoint"}), deg);
      const auto second = scaled(find_param(params, {"latitudeof2ndpoint"}), deg);
      if (!first || !second) return std::nullopt;
      w.add("proj=imw_p");
      w.token("lat_1", *first), w.token("lat_2", *second), w.opt("lon_0", lon_0);
      // A PROJ4 extension of the same method carries the meridian, which
      // the WKT1 method has no parameter for (PROJ writes it there).
      if (const Node* ext = top.child("EXTENSION"); ext && ext->args.size() >= 2) {
        const Params ext_params = Params::parse(ext->args[1].text);
        if (ext_params.str("proj") == "imw_p") w.opt("lon_1", ext_params.f64("lon_1"));
      }
      break;
    }
    case Method::PeirceQ: {
      // ESRI's Option: 0 (or none) the square, 1 the diamond, as PROJ reads
      // them; the layouts take an origin at the pole and unit scale, which
      // the PROJ string's reader checks (a text without them says 0 and 1).
      const auto option = find_param(params, {"option"});
      if (option && *option != 0 && *option != 1) return std::nullopt;
      w.add("proj=peirce_q");
      w.add(option && *option == 1 ? "shape=diamond" : "shape=square");
      w.token("lat_0", lat_0.value_or(0.0)), w.opt("lon_0", lon_0);
      k_default("k", 1.0);
      break;
    }
    case Method::Nsper: {
      const auto height = find_param(params, {"height", "viewpointheight"});
      if (!height) return std::nullopt;
      w.add("proj=nsper");
      w.opt("lat_0", lat_0), w.opt("lon_0", lon_0);
      w.token("h", *height * to_meter);
      break;
    }
  }
  // A Krovak grid counts southing and westing (the method's own axes) unless
  // its AXIS nodes say otherwise, or ESRI's plane parameters turn it to
  // easting and northing (X_Scale -1 with a quarter-turn); its false origin
  // is then written negated like its axes.
  bool south_west = false;
  if (method->kind == Method::Krovak) {
    const auto axes = top.children("AXIS");
    if (!axes.empty()) {
      south_west = axes[0]->args.size() >= 2 && norm(axes[0]->args[1].text) == "south";
    } else {
      const auto x_scale = find_param(params, {"xscale"});
      south_west = !(x_scale && *x_scale < 0);
    }
  }
  if (south_west) w.add("axis=swu");
  // Other grids counted southing or westing say so in their AXIS nodes (the
  // Ferro Cassini grids); the south orientated Mercator has its own.
  if (method->kind != Method::Krovak && method->kind != Method::TmercSouth) {
    if (auto axis = turned_axes(top.children("AXIS"))) w.add(*axis);
  }
  // 0.0 - v, not -v: a zero origin stays "0", not "-0".
  w.token("x_0", south_west ? 0.0 - x_0 : x_0);
  w.token("y_0", south_west ? 0.0 - y_0 : y_0);
  w.token("to_meter", to_meter);
  datum_tokens(w, sphere_of_a);
  return Converted{w.take(), *geog};
}

}  // namespace gorvex::crs::wkt1
