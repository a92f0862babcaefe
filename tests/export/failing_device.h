// A device that accepts a number of bytes and then refuses every write, like a full disk.
#pragma once

#include <QIODevice>

class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 capacity) : capacity_(capacity) { open(QIODevice::WriteOnly); }
    QByteArray data;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* bytes, qint64 size) override {
        if (data.size() + size > capacity_) {
            setErrorString("No space left on device");
            return -1;
        }
        data.append(bytes, int(size));
        return size;
    }

private:
    qint64 capacity_;
};
