// Goode homolosine, interrupted Goode homolosine (land and ocean views)
// and interrupted Mollweide (land and ocean views), spherical.
//
// Sources: J. P. Goode, "The homolosine projection: a new device for
// portraying the Earth's surface entire", Annals of the Association of
// American Geographers 15 (1925) 119-125; J. P. Snyder, Flattening the
// Earth (1993), pp. 168-171; J. P. Snyder and P. M. Voxland, An Album of
// Map Projections, USGS Professional Paper 1453 (1989), pp. 70-71, 82-83.
//
// The homolosine is the sinusoidal equatorward of 40°44' and Mollweide
// poleward, the Mollweide part moved towards the equator by 0.05280 R
// (Goode's rounded offset) so that the two meet. The interrupted forms
// draw each lobe about its own central meridian λc: x = λc + f(λ − λc)
// (f the sinusoidal or the homolosine's Mollweide part), with the parallel
// of the switch at 40°44'11.8" and the offset computed there so that the
// two parts meet exactly, as the reference does. The interrupted
// Mollweide's lobes are whole Mollweide lobes, set side by side along the
// equator: a lobe centred on λc has x = (2√2/π)(λc − λ1) + λ1 at its
// centre, λ1 the centre of the first northern lobe (the reference anchors
// the assembled map there).
//
// A longitude on a boundary between two lobes belongs to the western lobe
// in the land views; in the ocean views the middle lobe of each hemisphere
// keeps neither of its boundaries. The inverses refuse points in the gaps
// between the lobes.
#include <array>
#include <span>

#include "projection_lib/projections/mollweide.h"

namespace kxprojection::projections {

namespace {

constexpr double kDeg = kPi / 180;
constexpr double kMollweideX = 0.9003163161571061;  // 2√2/π

auto outside() { return kxbase::Err(ProjectionError::out_of_bounds("point outside the interrupted map's lobes")); }

// Goode's homolosine with its own switch latitude and offset.
struct Homolosine {
  double phi_switch;
  double dy;  // subtracted from the Mollweide y poleward (north; negated south)

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    if (std::fabs(phi) <= phi_switch) return XY{lam * std::cos(phi), phi};
    KX_ASSIGN_OR_RETURN(XY p, Mollweide{}.fwd(lam, phi));
    p.y -= std::copysign(dy, phi);
    return p;
  }
  ProjResult<XY> inv(double x, double y) const {
    if (std::fabs(y) <= phi_switch) {
      const double c = std::cos(y);
      return XY{c < 1e-15 ? 0.0 : x / c, y};
    }
    return Mollweide{}.inv(x, y + std::copysign(dy, y));
  }
};

constexpr Homolosine kGoode{0.71093078197902358062, 0.05280};

// The interrupted forms switch at 40°44'11.8" with the offset that makes
// the parts meet there.
Homolosine interrupted_homolosine() {
  const double phi = (40 + 44 / 60.0 + 11.8 / 3600) * kDeg;
  const double moll_y = Mollweide{}.fwd(0, phi).value().y;
  return Homolosine{phi, moll_y - phi};
}

struct Lobe {
  double west, east, centre;  // radians
};

struct Layout {
  std::array<Lobe, 4> north_lobes;
  size_t north_count;
  std::array<Lobe, 4> south_lobes;
  size_t south_count;
  bool ocean;  // the middle lobe keeps neither boundary

  std::span<const Lobe> north() const { return {north_lobes.data(), north_count}; }
  std::span<const Lobe> south() const { return {south_lobes.data(), south_count}; }
};

constexpr Lobe lobe(double w, double e, double c) { return Lobe{w * kDeg, e * kDeg, c * kDeg}; }

const Layout kLand{{lobe(-180, -40, -100), lobe(-40, 180, 30)},
                   2,
                   {lobe(-180, -100, -160), lobe(-100, -20, -60), lobe(-20, 80, 20), lobe(80, 180, 140)},
                   4,
                   false};
const Layout kOcean{{lobe(-180, -90, -140), lobe(-90, 60, -10), lobe(60, 180, 130)},
                    3,
                    {lobe(-180, -60, -110), lobe(-60, 90, 20), lobe(90, 180, 150)},
                    3,
                    true};

size_t lobe_of(std::span<const Lobe> lobes, double lam, bool ocean) {
  const size_t last = lobes.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    const bool middle_open = ocean && i > 0;
    if (middle_open ? lam < lobes[i].east : lam <= lobes[i].east) return i;
  }
  return last;
}

// Interrupted homolosine (Goode) or Mollweide over a lobe layout.
class Interrupted {
 public:
  static constexpr bool kWrap = true;
  Interrupted(const Layout& layout, bool mollweide)
      : layout_(layout), mollweide_(mollweide), homolosine_(interrupted_homolosine()) {}

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const std::span<const Lobe> lobes = phi >= 0 ? layout_.north() : layout_.south();
    const Lobe& l = lobes[lobe_of(lobes, lam, layout_.ocean)];
    KX_ASSIGN_OR_RETURN(XY p, part_fwd(lam - l.centre, phi));
    p.x += offset(l);
    return p;
  }

  ProjResult<XY> inv(double x, double y) const {
    const std::span<const Lobe> lobes = y >= 0 ? layout_.north() : layout_.south();
    for (const Lobe& l : lobes) {
      auto ll = part_inv(x - offset(l), y);
      if (!ll.ok()) return ll;
      const double lam = ll.value().x + l.centre;
      constexpr double kSlack = 1e-10;
      if (lam >= l.west - kSlack && lam <= l.east + kSlack) {
        return XY{std::clamp(lam, l.west, l.east), ll.value().y};
      }
    }
    return outside();
  }

 private:
  ProjResult<XY> part_fwd(double lam, double phi) const {
    return mollweide_ ? Mollweide{}.fwd(lam, phi) : homolosine_.fwd(lam, phi);
  }
  ProjResult<XY> part_inv(double x, double y) const {
    return mollweide_ ? Mollweide{}.inv(x, y) : homolosine_.inv(x, y);
  }
  // Where a lobe's central meridian lies on the map.
  double offset(const Lobe& l) const {
    if (!mollweide_) return l.centre;
    const double first = layout_.north_lobes[0].centre;
    return kMollweideX * (l.centre - first) + first;
  }

  const Layout& layout_;
  bool mollweide_;
  Homolosine homolosine_;
};

struct Goode {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const { return kGoode.fwd(lam, phi); }
  ProjResult<XY> inv(double x, double y) const {
    KX_ASSIGN_OR_RETURN(const XY ll, kGoode.inv(x, y));
    // Near the poles Mollweide's λ = πx/(2√2 cos θ) carries the rounding of
    // a tiny cos θ: the map's edge is allowed that slack.
    if (!(std::fabs(ll.x) <= kPi * (1 + 1e-6))) return outside();
    return XY{std::clamp(ll.x, -kPi, kPi), ll.y};
  }
};

}  // namespace

ProjResult<ImplPtr> make_goode_homolosine(const ProjectionParams& p) { return make_world<Goode>(p); }
ProjResult<ImplPtr> make_interrupted_goode(const ProjectionParams& p) {
  return make_world<Interrupted>(p, kLand, false);
}
ProjResult<ImplPtr> make_interrupted_goode_ocean(const ProjectionParams& p) {
  return make_world<Interrupted>(p, kOcean, false);
}
ProjResult<ImplPtr> make_interrupted_mollweide(const ProjectionParams& p) {
  return make_world<Interrupted>(p, kLand, true);
}
ProjResult<ImplPtr> make_interrupted_mollweide_ocean(const ProjectionParams& p) {
  return make_world<Interrupted>(p, kOcean, true);
}

}  // namespace kxprojection::projections
