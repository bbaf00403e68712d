#pragma once
// A record of the simulated ERP seen through the library's C functions, for
// the erpsim tool: owns its data structure, converts texts to and from the
// ANSI code page and turns failures into exceptions with the ERP's text.
#include "platform/adkcatalog/adkapi.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace erpsim {

class ErpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The ERP's error text of a record: message, table and field.
std::string errorText(const AdkErrorRec &e);
// Raises ErpError with the text unless the record is success.
void check(const AdkErrorRec &e, const std::string &what);

class ErpRecord {
public:
    explicit ErpRecord(int adkTableId);
    ~ErpRecord();
    ErpRecord(const ErpRecord &) = delete;
    ErpRecord &operator=(const ErpRecord &) = delete;

    void *data() const { return m_data; }
    int tableId() const { return m_table; }

    ErpRecord &text(int field, const std::string &utf8);
    ErpRecord &number(int field, double value);
    ErpRecord &flag(int field, bool value);
    ErpRecord &date(int field, const std::string &isoDate);

    std::string text(int field) const;
    void add();
    void update();

    // Rows: a rows buffer of the head's rows table filled by the caller.
    class Rows {
    public:
        Rows(int rowsTableId, int count);
        ~Rows();
        Rows(const Rows &) = delete;
        Rows &operator=(const Rows &) = delete;
        void text(int row, int field, const std::string &utf8);
        void number(int row, int field, double value);
        void *data() const { return m_data; }

    private:
        void *row(int index) const;
        void *m_data = nullptr;
    };
    void setRows(int rowsField, const Rows &rows);

private:
    int m_table;
    void *m_data = nullptr;
};

} // namespace erpsim
