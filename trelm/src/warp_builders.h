// Warp fields from calibration measurements: nearest-shift fields from shift lists, the 600-dpi camera field,
// resolution fields that stretch each node row about its centre, odd/even fields, the document-height model and
// the check that puts the two outer colour channels' fields in order. Fields are changed in place.
//
// Node (gx, gy) of a gw x gh field over an area of size S stands at (gx S.x / (gw - 1), gy S.y / (gh - 1)).
// The nearest item to a node is the one at the smallest distance, the first in list order among equals, and the
// first item when none is nearer than 100000.
#pragma once

#include "warp12_field.h"

#include "libpixmo/shift_list.h"

#include "libkesp/poly_func_t.h"

// Subtracts the shift of the nearest item from every node. 0, or -3 for an empty list (field unchanged).
int create_warp_field(const shift_list_t& list, warp12_field_t* field, const libkesp::vector2t_t<int>& size,
                      const libkesp::vector2t_t<int>& reference, const libkesp::vector2t_t<double>& scale);
// The mean shift of the four items nearest to pos (of all items when there are fewer; zero for none).
libkesp::vector2t_t<double> GetShiftAt(const libkesp::vector2t_t<double>& pos, const shift_list_t& list);
// The shifts along the scan of a list over an area of the given size: a least-squares fit of the form G(v) + B(u),
// u and v the place across and along (each -1 .. 1 over the area), G of degree 3 (the rows' distance and how the
// carriage ran) and B of degree 4 without a constant term (a row's bow across the line, nought in its middle). A
// term the items cannot tell from the others (all of them in one row, say) is left out.
class along_scan_fit_t
{
public:
    along_scan_fit_t(const shift_list_t& list, const libkesp::vector2t_t<double>& size);
    double operator()(const libkesp::vector2t_t<double>& position) const;
    // B alone: how far the shift at position lies from the shift at the middle of the line.
    double across(const libkesp::vector2t_t<double>& position) const;

private:
    static constexpr int terms = 8, first_across = 4; // 1, v, v^2, v^3, then u, u^2, u^3, u^4
    void basis(const libkesp::vector2t_t<double>& position, double (&b)[terms]) const;

    libkesp::vector2t_t<double> half;
    double coefficients[terms] = {};
};

// The 600-dpi camera field: per node the mean of the four nearest shifts, x taken 1.5 times unless unscaled, and
// y from a least-squares fit of all the y shifts over the area, of degree 3 along the scan plus the bow across the
// line (degree 4). 0, or -3 for fewer than four items.
int create_warp_field_lumo600(const shift_list_t& list, warp12_field_t* field, const libkesp::vector2t_t<int>& size,
                              bool unscaled);
// Sets the x offsets of every node row but its centre node to stretch the row about its centre by how much the
// resolution there differs from the reference resolution.
void create_res_field(const libkesp::vector2t_t<double>& size, warp12_field_t& field, poly_func_t& resolution,
                      const double& x_scale, const double* width, bool use_reference, const double& reference,
                      const double& factor);
// Adds the odd/even line offset of each node row (from the polynomial along the scan) to its y offsets.
void create_oe_field(const libkesp::vector2t_t<double>& size, warp12_field_t& field, poly_func_t& oe,
                     const double& y_scale, bool even_start, bool colour, bool negate);
// Replaces the x offsets by the document-height model (a linear stretch about the line centre). -1.
int adjust_warpfield_height(warp12_field_t& field, const double& height_mm);
// Exchanges the offsets of first and third when at least 15 % of row 0 shows them inverted.
void correct_fields(warp12_field_t& first, warp12_field_t& centre, warp12_field_t& third);
void offset_warp_field(warp12_field_t& field, const libkesp::vector2t_t<double>& o);
void compute_oddeven_shift(poly_func_t&, warp12_field_t& first, warp12_field_t& third, warp12_field_t& target,
                           bool colour, bool negate, bool even_start);

// Shared by the builders: the node position and the nearest item.
libkesp::vector2t_t<double> node_position(const warp12_field_t& field, const libkesp::vector2t_t<double>& size, int gx,
                                          int gy);
const shift_item_t& nearest_item(const shift_list_t& list, const libkesp::vector2t_t<double>& pos);
