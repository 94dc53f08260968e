// The receiver and the transmitter of an OXP endpoint. The receiver reads
// the endpoint's UDP socket once per scheduler cycle, hands full frames to
// the processor and queues mini frames for the calls' media path, with the
// media backlog bounded. The transmitter sends what the calls queue, keeps
// every full frame that wants an acknowledgement until one retires it,
// retransmits on a fixed schedule and tells a call when a frame ran out of
// retransmissions.
//
// Each endpoint has one engine (its calls), one receiver and one
// transmitter: every call of the engine sends through the endpoint's
// transmitter, and the receiver hands what it reads to the endpoint's
// engine only.
//
// Thread rules: everything runs on the scheduler thread, except queueing a
// full frame (data links send from other threads too; the send queue has a
// mutex of its own) and the transmit-error flag, which the endpoint's owner
// reads and clears from its own threads (a byte: a lost update only delays a
// log line).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "oxp/oxp_frame.h"
#include "oxp/oxp_processor.h"
#include "twfc/fcscheduler.h"

class OXPManager;

enum {
  OXP_RX_MAX_READS = 50,       // datagrams read per run
  OXP_RX_MAX_DELIVERIES = 10,  // media frames delivered per run
  OXP_RX_MEDIA_QUEUE_LIMIT = 100,
  OXP_RX_MAX_DATAGRAM = OXP_FRAME_CAPACITY - OXP_MINI_OFFSET,
  // The largest data payload a receiver takes whole (it reads every
  // datagram 3 bytes into its frame).
  OXP_RX_MAX_DATA = OXP_RX_MAX_DATAGRAM - OXP_FULL_HEADER_SIZE,
  OXP_RETRANSMIT_CAP_MS = 2000,
  // The UDP payload of one Ethernet frame; anything larger goes out in IP
  // fragments, and one lost fragment loses the whole frame.
  OXP_TX_FRAGMENT_WARNING_BYTES = 1472,
  // Full frames kept for retransmission; beyond it a frame goes out once.
  OXP_TX_SENT_LIMIT = 1024,
};

struct oxp_receiver {
  int socket;  // -1 = none
  oxp_frame_list media_queue;
  int32_t overflow_log_counter;
  oxp_engine* engine;  // null once the endpoint is gone
};

struct oxp_transmitter {
  int socket;  // -1 = none
  // Data links send from their own threads as well: the send queue is the
  // one part of the transmitter they reach, under its own mutex.
  std::mutex queue_mutex;
  oxp_frame_list send_queue;
  oxp_frame_list sent;
  std::atomic<uint8_t> transmit_error;
  uint64_t unretained;  // frames sent once for want of room in the sent list
  oxp_engine* engine;   // the calls that send here; null once the endpoint is gone
};

// A receiver that hands what it reads to the engine.
oxp_receiver* oxp_receiver_create(oxp_engine* engine, int socket);
// Releases the queued media frames.
void oxp_receiver_destroy(oxp_receiver* rx);
bool oxp_receiver_set_socket(oxp_receiver* rx, int socket);
// One receiver run. Always true.
bool oxp_receiver_read_socket(oxp_receiver* rx);

// A transmitter that becomes the engine's carrier.
oxp_transmitter* oxp_transmitter_create(oxp_engine* engine, int socket);
// Detaches the transmitter from its engine, if any, first.
void oxp_transmitter_destroy(oxp_transmitter* tx);
bool oxp_transmitter_set_socket(oxp_transmitter* tx, int socket);
// Appends a full frame to the send queue (ownership passes).
bool oxp_transmitter_queue_frame(oxp_transmitter* tx, oxp_frame* frame);
// Sends the mini frame at buffer offset 3 and releases it whatever happens.
bool oxp_transmitter_send_frame_now(oxp_transmitter* tx, oxp_frame* frame);
// One datagram of the frame from the start offset (0 full, 3 mini).
bool oxp_transmitter_send_frame(oxp_transmitter* tx, oxp_frame* frame, uint32_t start);
// One transmitter run. Always true.
bool oxp_transmitter_send_packets(oxp_transmitter* tx);
// The sent frame the received control frame acknowledges leaves the sent
// list: its subclass, -1 without a match, -2 for a frame that is not a
// control frame.
int oxp_transmitter_delete_acked_frames(oxp_transmitter* tx, const oxp_frame* received);
// Returns the flag's previous value and clears it.
bool oxp_transmitter_clear_transmit_error(oxp_transmitter* tx);

class OXPReceiverAction : public FCAction {
 public:
  OXPReceiverAction(OXPManager* manager, oxp_receiver* rx);
  ~OXPReceiverAction() override;
  bool Run() override;
  virtual bool IsReceiver() { return true; }
  oxp_receiver* GetRecord() const { return m_rx; }

 private:
  OXPManager* m_manager;
  oxp_receiver* m_rx;
};

class OXPTransmitterAction : public FCAction {
 public:
  OXPTransmitterAction(OXPManager* manager, oxp_transmitter* tx);
  ~OXPTransmitterAction() override;
  bool Run() override;
  virtual bool IsTransmitter() { return true; }
  oxp_transmitter* GetRecord() const { return m_tx; }

 private:
  OXPManager* m_manager;
  oxp_transmitter* m_tx;
};
