// The lower contour of an open book: edge candidates per page, a robust fit per page, a fold estimate between
// the pages, tracking of the edge through the area around it, and the fold on that track; both lists start at
// the fold. Beside it the column trackers and the fold locators that the upper contour shares.
#pragma once

#include "contour_records.h"
#include "orientation.h"

#include "libkesp/poly_func_t.h"
#include "libkesp/rectt_t.h"
#include "libkesp/vector2t_t.h"
#include "libpixmo/pixel.h"

#include <vector>

// drawing: the working raster (debug marks only); grey: the thresholded grey image of the region search in the
// working raster's coordinates; third: not read. Empty lists when the stage gives up.
contour_t lower_contour(initial_book_t& book, const raster_descriptor_t& drawing, const raster_descriptor_t& grey,
                        const raster_descriptor_t& third, book_orientation_t& orientation,
                        std::vector<vertical_segment_t>& segments);

// Follow an edge column by column from start (not included) up to the limit column, each step to the row of the
// strongest vertical step within (int)rc + 8 rows; lower edges are bright above and dark below (steps of 21 and
// more), upper edges the reverse (11 and more). They stop at the view's rows and columns.
std::vector<libkesp::vector2t_t<int>> lower_track_right(const raster_descriptor_t& drawing,
                                                        const raster_descriptor_t& grey,
                                                        const libkesp::vector2t_t<int>& start, int limit);
std::vector<libkesp::vector2t_t<int>> lower_track_left(const raster_descriptor_t& drawing,
                                                       const raster_descriptor_t& grey,
                                                       const libkesp::vector2t_t<int>& start, int limit);
std::vector<libkesp::vector2t_t<int>> upper_track_right(const raster_descriptor_t& drawing,
                                                        const raster_descriptor_t& grey,
                                                        const libkesp::vector2t_t<int>& start, int limit);
std::vector<libkesp::vector2t_t<int>> upper_track_left(const raster_descriptor_t& drawing,
                                                       const raster_descriptor_t& grey,
                                                       const libkesp::vector2t_t<int>& start, int limit);

// The steepest place of f between x0 and x1 (window w), moved halfway towards its flat places; certainty
// (1 - min(gradient, 1))^1.5.
double maxgradient_pos(poly_func_t& f, const double& x0, const double& x1, double& certainty, const double& w);
// The column where the content of a 26-row band along f changes most (above a lower edge, below an upper one);
// certainty (difference / 1000)^0.125, 0 for a range of 10 columns or fewer.
double maxcontent_pos_lower(poly_func_t& f, const double& x0, const double& x1, const raster_descriptor_t& grey,
                            double& certainty);
double maxcontent_pos_upper(poly_func_t& f, const double& x0, const double& x1, const raster_descriptor_t& grey,
                            double& certainty);

// Moves the points of a contour (one a column) onto the edge that the column trackers see within 30 rc rows (a
// lower edge bright above, an upper one bright below): by the median offset of the edge over the points about
// each one, so that a point keeps its place where the edge is not to be seen.
// Answers, for each point, whether the edge was seen in its column.
std::vector<bool> snap_to_edge(std::vector<libkesp::vector2t_t<int>>& list, const raster_descriptor_t& grey,
                               bool lower);

// The fold on a page edge running across it (one point a column, the fold at index fold, seen as snap_to_edge
// answered): the middle of the gutter, the run of columns within 60 rc of the fold where the edge is hidden (3 rc
// to 80 rc wide), nearest the fold; without one, the point within 60 rc where the edge's slope over the 40 rc
// columns after it differs most from that over the 40 rc before it. Answers its index.
size_t refine_fold(const std::vector<libkesp::vector2t_t<int>>& edge, const std::vector<bool>& seen, size_t fold);

// The stand-in for a coarse fold point that the page fits cannot give: the book axis of the orientation (taken
// from the 1:3 subsample to grey-view coordinates) at the given row, or the middle column when the orientation
// has no axis.
libkesp::vector2t_t<int> axis_point(const book_orientation_t& orientation, const raster_descriptor_t& grey, int row);
// The stand-in for the coarse fold point: axis_point at the mean row of the points, or at emptyRow without any.
libkesp::vector2t_t<int> fold_fallback(const book_orientation_t& orientation, const raster_descriptor_t& grey,
                                       const std::vector<libkesp::vector2t_t<int>>& points, int emptyRow);
// The debug line on the fold point of the inliers (fine) and the coarse one, saying which is used.
void report_fold_point(const char* stage, bool moved, const libkesp::vector2t_t<int>& fine,
                       const libkesp::vector2t_t<int>& coarse);
// The square of 300 rc around p through which the tracks of both pages run.
libkesp::rectt_t<int> fold_area(const libkesp::vector2t_t<int>& p, double rc);
// a followed by b.
std::vector<libkesp::vector2t_t<int>> joined(const std::vector<libkesp::vector2t_t<int>>& a,
                                             const std::vector<libkesp::vector2t_t<int>>& b);
// A vertical debug mark of +-100 rows through p on one channel of the drawing view.
void mark_fold(const raster_descriptor_t& drawing, unsigned channel, const libkesp::vector2t_t<int>& p);
