// The peer as that library's users would write it: decode, gray, the plane of
// doubles, gray back to 4-byte colours. Its default thread count is kept.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "open_peer.h"

std::string PeerName() {
  return "OpenCV " CV_VERSION ", " + std::to_string(cv::getNumThreads()) + " threads";
}

std::uint64_t PeerOpen(const std::string& path) {
  const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) throw std::runtime_error("OpenCV could not read " + path);
  cv::Mat gray, plane, colours;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  gray.convertTo(plane, CV_64F);
  cv::cvtColor(gray, colours, cv::COLOR_GRAY2BGRA);
  const std::size_t last = plane.total() - 1;
  return std::uint64_t(plane.at<double>(int(last / plane.cols), int(last % plane.cols))) +
         colours.ptr<std::uint32_t>(0)[0];
}
