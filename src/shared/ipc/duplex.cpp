/*
 * Wraps a connected descriptor in an asio socket on the given executor.
 */
#include "shared/ipc/duplex.hpp"

namespace ipc {

base::Result<Duplex> adopt(const boost::asio::any_io_executor& executor,
                           platform::posix::UniqueFd stream) {
  Duplex duplex(executor);
  boost::system::error_code error;
  duplex.assign(boost::asio::local::stream_protocol(), stream.get(), error);
  if (error) return base::fail(error.message());
  // Given up only after assign succeeds, so the descriptor has one owner.
  stream.release();
  return duplex;
}

}  // namespace ipc
