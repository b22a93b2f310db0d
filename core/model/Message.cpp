/*
 * Copies one parsed frame's fields from a ModesMessage; length is taken from the copied data's
 * size, and residualKnown and residual keep their defaults.
 */
#include "core/model/Message.h"

#include "core/model/ModesMessage.h"

Message::Message(const ModesMessage& source)
    : data(source.data),
      length(static_cast<uint32_t>(source.data.size())),
      signal(source.signal),
      timestamp(source.timestamp),
      isSbsText(source.format == FORMAT_MSG),
      fromSbsText(source.fromSbsText),
      time(source.time),
      millis(source.millis),
      estimator(source.estimator),
      hasId(source.hasId),
      id(source.id),
      mlat(source.mlat) {}
