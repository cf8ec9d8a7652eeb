// A Modbus link that answers from a unit model in the same process, with no
// framing and no wire: fast, deterministic exchanges for tests. Every
// request is logged; a test can fail chosen requests or alter an answer.
#pragma once

#include <functional>
#include <vector>

#include "modbus/link_error.h"
#include "modbus/modbus_link.h"
#include "unit_model.h"

namespace sim {

class InMemoryLink : public smd::ModbusLink {
 public:
  // Called before a request reaches the model, with its index on this link
  // (0, 1, ...); an error (a kind other than kNone) makes the request fail
  // with it.
  using Fault = std::function<smd::LinkError(const smd::ModbusRequest&, std::size_t)>;
  // Called with the answer before it is returned; may change it.
  using Tamper = std::function<void(const smd::ModbusRequest&, smd::ModbusAnswer&)>;

  explicit InMemoryLink(UnitModel& model) : model_(model) {}

  smd::LinkError Execute(const smd::ModbusRequest& request, smd::ModbusAnswer& answer) override;

  void set_fault(Fault fault) { fault_ = std::move(fault); }
  void set_tamper(Tamper tamper) { tamper_ = std::move(tamper); }
  const std::vector<smd::ModbusRequest>& requests() const { return requests_; }
  void clear_requests() { requests_.clear(); }

 private:
  UnitModel& model_;
  Fault fault_;
  Tamper tamper_;
  std::vector<smd::ModbusRequest> requests_;
};

}  // namespace sim
