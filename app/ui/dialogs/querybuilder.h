#pragma once
#include "core/querydesign.h"
#include "ui/dialogs/baseform.h"

#include <QAbstractTableModel>
#include <memory>
#include <vector>

class DbConnection;
class DbQuery;
class QComboBox;
class QLabel;
class QListWidget;
class QScrollArea;
class QTableWidget;
class QTabWidget;
class TCodeEditor;
class QHBoxLayout;

// The rows of an open query for a grid, read from the query as the grid scrolls.
class TQueryModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TQueryModel(DbQuery& query, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    DbQuery& query_;
    QStringList names_;
    std::vector<QStringList> rows_;
};

// "SQL Statement Results": the rows of an open query in a read-only grid. The caller
// closes the query after the window is closed.
class TfrmSQLResults final : public QDialog {
    Q_OBJECT
public:
    TfrmSQLResults(QWidget* parent, DbQuery& query);
    TQueryModel* Model() const { return model_; }

private:
    TQueryModel* model_;
};

// Adds syntax colouring for SQL to an editor's document.
void AttachSqlHighlighter(TCodeEditor* editor);

// "Query Builder": tables from the data source's catalogue are put into the work area (drag
// or double click), their columns picked; the "Fields" tab sets sort order and conditions
// and joins on equal columns; the "SQL Statement" tab shows the statement built.
class TfrmQueryBuilder final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmQueryBuilder(QWidget* parent, const QString& dataSource);
    ~TfrmQueryBuilder() override;

    // Opens the data source and lists its tables (wait cursor meanwhile).
    void Load();
    // Puts a table into the work area with its columns; nothing when it is there already.
    void AddTable(const QString& table);
    // Picks or drops a column of a table in the work area.
    void SetColumnPicked(const QString& table, const QString& column, bool picked);
    // A join on equal columns of two tables in the work area.
    void AddJoin(const QString& leftTable, const QString& leftColumn, const QString& rightTable,
                 const QString& rightColumn);
    // Runs the statement and shows its rows; "SQL syntax error!" on failure.
    void Test();
    QString Sql() const;

    QListWidget* lstTables;
    QTabWidget* tabs;
    QTableWidget* grdFields;
    QTableWidget* grdJoins;
    QComboBox* cbJoinLeft;
    QComboBox* cbJoinRight;
    TCodeEditor* memSQL;
    QLabel* lblHint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Rebuild();
    void RefillGrid();
    void RefillJoins();
    QueryDesign Design() const;
    QString Quote(const QString& name) const;

    QString dataSource_;
    std::unique_ptr<DbConnection> connection_;
    QWidget* workArea_;
    QHBoxLayout* workLayout_;
    // Per table in the work area: its columns and which are picked, in order.
    struct TableBox {
        QString table;
        QListWidget* columns;
    };
    std::vector<TableBox> boxes_;
    std::vector<QueryDesign::Column> columns_; // picked columns in the order they were picked
    std::vector<QueryDesign::Join> joins_;
    bool updating_ = false;
};

// Opens the Query Builder for a data source; the built statement when closed with OK,
// otherwise an empty text.
QString BuildQuery(QWidget* parent, const QString& dataSource);
