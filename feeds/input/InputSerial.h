#pragma once

#include <array>
#include <memory>
#include <string>

#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>

#include "feeds/BaseInputServer.h"
#include "feeds/BaseSession.h"
#include "feeds/demux/ModesDemultiplexor.h"

class InputSerial;

// Sent to every serial receiver right after its port opens.
extern const char serialInitCommands[];

// The stream of one opening of a serial receiver.
class SerialSession : public BaseSession {
  public:
    SerialSession(ServerManager* hub, InputSerial* serial) : hub(hub), serial(serial) {}

    void start() override;
    void stop() override;
    void send(const EncodedBufferPtr& buffer) override;

    // Hands one received chunk to the demultiplexer, its messages batched for the outputs.
    void feed(const uint8_t* bytes, std::size_t count);

  private:
    ServerManager* hub;
    InputSerial* serial;
    std::unique_ptr<ModesDemultiplexor> demultiplexer;
};

// Reads a receiver on a serial port in raw mode, writes its start-up text after every opening,
// and reopens the port 10 s after any failure.
class InputSerial : public BaseInputServer {
  public:
    InputSerial(ServerManager* hub, std::string name, std::string device, unsigned speed, int flowControl);
    ~InputSerial() override;

    void start() override;
    void stop() override;
    void write(const EncodedBufferPtr& buffer);

    bool isOpen() const { return port.is_open(); }

private:
    void configure();
    void startRead();
    void handleRead(const boost::system::error_code& error, std::size_t count);
    void handleWrite(const boost::system::error_code& error);
    void scheduleReconnect();
    void onReconnectTimer(const boost::system::error_code& error);
    void closePort();

    bool stopped = true;
    boost::asio::serial_port port;
    std::array<uint8_t, 256> readBuffer{};
    std::shared_ptr<SerialSession> session;
    boost::asio::steady_timer timer;
    std::string device;
    unsigned speed;
    int flowControl;
};
