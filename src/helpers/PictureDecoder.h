#pragma once
// Pictures from the teacher's folders, imports and the GIF maker's frames are decoded by the
// program's own decoder (quorvane-picture-decoder), never in the program: a handful of decoder
// processes, each in a process group of its own with a limit on its memory, each decoding one
// picture at a time and waited on for a limited time, with nothing of the program's open but its
// socket and the standard output and error. A decoder that crashes, passes its memory limit or
// takes too long, or answers other than it was asked, costs the picture it was decoding only: it
// is stopped with its group and the next picture gets a new decoder. A decoder stays for the next
// pictures (starting one costs more than decoding a snapshot); it is let go when it has had none
// for a while, and a decoder that has ended is collected at once and never asked again.
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qv::app {

struct DecodedPicture {
    std::optional<QImage> image;  // Format_ARGB32_Premultiplied, fitted in the box
    QString error;                // why there is none, naming the file
    // The decoder crashed, took too long or refused the picture for what it would cost (a
    // picture built to swell): the plain placeholder stands for it. False where the file is
    // simply no picture the program reads (or is gone, or damaged).
    bool placeholder = false;
};

// The most a decoder is given for one picture before it is stopped.
inline constexpr int kPictureDecodeTimeLimitMs = 15'000;

// The picture (or PDF's first page) at `path`, scaled to fit in `box` keeping its proportions,
// never larger than it is, turned upright. Blocks the calling thread up to the time limit: never
// call it on the main thread. Any number of threads may call it at once; they share the decoders.
// Where the decoder cannot be started (missing beside the program), every picture comes back
// as the placeholder saying so, and the first prints one line naming the path and shows it in
// the window.
DecodedPicture decodePicture(const QString& path, QSize box);

// The decoder program: $QV_PICTURE_DECODER where set (tests and benchmarks), else the one next to
// the running executable (whether or not it is there).
QString pictureDecoderProgram();

// How many decoders run side by side at the most: by the processors and by the memory free.
int pictureDecoderCount();

// Tests and benchmarks only: the process ids of the decoders running now, busy or idle.
std::vector<int> runningPictureDecoders();

// Tests only: the time limit for each picture from now on (the default above where 0).
void setPictureDecodeTimeLimit(int ms);

// Tests only: called on the decoding thread with each picture's path before it goes to a decoder,
// so that a test can hold a worker inside a picture on purpose. Empty: none.
void setPictureDecodeHook(std::function<void(const QString& path)> hook);

}  // namespace qv::app
