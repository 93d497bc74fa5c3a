// Screen capture on a Wayland desktop (Linux only; CMake builds it there and nowhere else).
//
// Two steps, as the desktop hands out its screen:
//   1. PortalScreenCast asks the desktop's ScreenCast portal (D-Bus) for one monitor. The first
//      time the desktop asks the user; with the restore token of an earlier session it does
//      not. The session hands out a PipeWire descriptor and the node of the monitor's stream.
//   2. PipeWireScreenStream reads that node on its own PipeWire thread and gives each picture,
//      as a copy, to a callback.
// The session must outlive the stream: closing it ends the stream.
//
// A compositor sends a picture only when the screen changed; PictureRepeater
// (picture_repeater.h) turns that into a steady rate.
#pragma once

#include "platform/screen_picture.h"

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestova {

// One open portal session. Destroying it closes the session. Not thread-safe: use it on the
// thread that opened it.
class PortalScreenCast {
 public:
  struct Options {
    // From an earlier session's RestoreToken(); empty asks the user.
    QString restore_token;
    // How long the user may take to answer the desktop's question.
    int answer_timeout_ms = 120000;
  };

  // Runs the whole dialogue (CreateSession, SelectSources, Start, OpenPipeWireRemote), each
  // step waiting for its answer in a local event loop. On failure returns nullptr and sets
  // error to a sentence for the user.
  static std::unique_ptr<PortalScreenCast> Open(
      const Options& options, QString& error, QDBusConnection bus = QDBusConnection::sessionBus());

  // The program is ending: a question open on the desktop is taken off it and its Open
  // fails at once, as does every later Open. Main thread (a signal's handler on it).
  static void WithdrawQuestions();

  ~PortalScreenCast();
  PortalScreenCast(const PortalScreenCast&) = delete;
  PortalScreenCast& operator=(const PortalScreenCast&) = delete;

  // The descriptor of the PipeWire remote; stays owned by the session (the stream takes a
  // duplicate).
  int PipeWireFd() const;
  uint32_t NodeId() const { return node_id_; }
  // The monitor's size as the portal reported it; 0 when it did not.
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The token to keep for the next start; empty when the portal gave none.
  const QString& RestoreToken() const { return restore_token_; }

 private:
  struct Impl;
  explicit PortalScreenCast(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  uint32_t node_id_ = 0;
  int width_ = 0;
  int height_ = 0;
  QString restore_token_;
};

// Reads one PipeWire video node. Callbacks run on the stream's own thread ("kestova-pw"); they
// must not call Stop() and must return quickly (the compositor waits for its buffer).
class PipeWireScreenStream {
 public:
  using PictureCallback = std::function<void(std::shared_ptr<const ScreenPicture>)>;
  // Called once when the stream ends on its own (the monitor or the session went away, the
  // PipeWire connection broke), with a sentence for the user (in Chinese; the details go to
  // the log).
  using EndCallback = std::function<void(const std::string& reason)>;

  PipeWireScreenStream();
  ~PipeWireScreenStream();  // Stop()s
  PipeWireScreenStream(const PipeWireScreenStream&) = delete;
  PipeWireScreenStream& operator=(const PipeWireScreenStream&) = delete;

  // Connects to node on a duplicate of fd. width and height are the monitor's size, preferred
  // when the formats are negotiated (0: any). Returns false with error set when the stream
  // could not be set up; pictures and the end come through the callbacks afterwards.
  bool Start(int fd, uint32_t node, int width, int height, PictureCallback on_picture,
             EndCallback on_end, std::string& error);
  // Ends the stream and its thread; no callback runs after it returns. Idempotent.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestova
