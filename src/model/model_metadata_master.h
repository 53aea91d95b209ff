#pragma once
#include <memory>
#include <string>

#include "model/interfaces.h"
#include "model/structure_item.h"

namespace replicador {

class iMetadataMaster;
class iMetadataMasterValidations;
using iMetadataMasterPtr = std::shared_ptr<iMetadataMaster>;

// Existence probes on the catalogue of one database. Names are compared as given: the
// catalogue holds them in upper case.
class iMetadataMasterValidations {
 public:
  virtual ~iMetadataMasterValidations() = default;
  virtual bool CheckTable(const std::string& NameTable) = 0;
  virtual bool CheckGenerator(const std::string& NameGenerator) = 0;
  virtual bool CheckIndex(const std::string& NameIndex) = 0;
  virtual iMetadataMaster& End() = 0;
};

class iMetadataMaster {
 public:
  virtual ~iMetadataMaster() = default;
  virtual iMetadataMasterValidations& Validations() = 0;
};

class TModelMetadataMaster : public iMetadataMaster, public iMetadataMasterValidations {
 public:
  explicit TModelMetadataMaster(IModelConexaoPtr Connection) : connection_(std::move(Connection)) {}
  static iMetadataMasterPtr New(IModelConexaoPtr Connection);

  iMetadataMasterValidations& Validations() override { return *this; }
  bool CheckTable(const std::string& NameTable) override;
  bool CheckGenerator(const std::string& NameGenerator) override;
  bool CheckIndex(const std::string& NameIndex) override;
  iMetadataMaster& End() override { return *this; }

  // The probe texts, shared with the structure controller's own probes.
  static std::string TableProbeSQL(const std::string& NameTable);
  static std::string GeneratorProbeSQL(const std::string& NameGenerator);
  static std::string IndexProbeSQL(const std::string& NameIndex);
  static std::string ColumnProbeSQL(const std::string& NameTable, const std::string& NameColumn);
  // Opens Text on Query and tells whether column Column of the row is greater than 0; an
  // empty result counts as 0.
  static bool ProbeIsPositive(IModelQuery& Query, const std::string& Text,
                              const std::string& Column);
  // Whether the catalogue holds the item (a replaced item never counts as there).
  static bool Exists(IModelQuery& Query, const TStructureItem& Item);

 private:
  IModelConexaoPtr connection_;
};

}  // namespace replicador
