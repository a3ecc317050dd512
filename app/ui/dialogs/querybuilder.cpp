/*
 * Visual SQL query builder over a data source, with a highlighter for SQL text and a result grid
 * that fills as it is scrolled. BuildQuery opens a read-only connection through Load, and the user
 * then drops or double-clicks tables into the work area. Each table box lists its columns with
 * check boxes, and the picked columns, joins, sort order and criteria are kept in boxes_, columns_
 * and joins_. Every change to those calls Rebuild, which turns Design() into a SELECT through
 * BuildSelect and overwrites the SQL Statement tab. Test runs the statement and shows its rows
 * through TQueryModel, which reads them from the open query in batches.
 */
#include "ui/dialogs/querybuilder.h"

#include "core/database.h"
#include "core/datasources.h"
#include "core/interaction.h"
#include "ui/dialogs/scripteditor.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSplitter>
#include <QSqlDriver>
#include <QSyntaxHighlighter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// This many rows are read per fetchMore call; the view asks for further batches as it scrolls, so
// a large result is not read all at once.
constexpr int FetchRows = 256;

class SqlHighlighter final : public QSyntaxHighlighter {
public:
    explicit SqlHighlighter(QTextDocument* doc) : QSyntaxHighlighter(doc) {
        keyword_.setForeground(QColor(0x00, 0x00, 0x80));
        keyword_.setFontWeight(QFont::Bold);
        string_.setForeground(QColor(0x80, 0x00, 0x80));
        comment_.setForeground(QColor(0x00, 0x80, 0x00));
        comment_.setFontItalic(true);
        number_.setForeground(QColor(0x80, 0x00, 0x00));
    }

protected:
    void highlightBlock(const QString& text) override {
        // The patterns are static so they are compiled once for all blocks; keywords match as
        // whole words in any case.
        static const QRegularExpression words(
            QStringLiteral(
                "\\b(select|from|where|and|or|not|in|is|null|like|between|join|inner|outer|left|right|"
                "full|cross|on|as|order|group|by|having|asc|desc|insert|into|values|update|set|delete|"
                "create|drop|alter|table|view|index|distinct|union|all|exists|case|when|then|else|end|"
                "limit|offset|with)\\b"),
            QRegularExpression::CaseInsensitiveOption);
        // Matches whole-word integers and decimals, such as 12 or 3.5.
        static const QRegularExpression numbers(QStringLiteral("\\b\\d+(\\.\\d+)?\\b"));
        for (auto it = words.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), keyword_);
        }
        for (auto it = numbers.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), number_);
        }
        // Strings and comments last, over any keyword inside them; block comments carry on.
        int i = 0;
        if (previousBlockState() == 1) {
            const int end = int(text.indexOf(QLatin1String("*/")));
            const int stop = end < 0 ? int(text.size()) : end + 2;
            setFormat(0, stop, comment_);
            if (end < 0) {
                setCurrentBlockState(1);
                return;
            }
            i = stop;
        }
        // The state is reset so that a line which closes its comment, or has none, does not carry
        // comment colour onto the next line.
        setCurrentBlockState(0);
        while (i < text.size()) {
            const QChar c = text[i];
            if (c == QLatin1Char('\'')) {
                int j = i + 1;
                // The scan runs to the closing quote and steps over a doubled '' as an escaped
                // quote. For example, in 'it''s' the pair after "it" is skipped, and the scan
                // stops at the final quote at index 6, giving a length of 7.
                while (j < text.size() && !(text[j] == QLatin1Char('\'') &&
                                            (j + 1 >= text.size() || text[j + 1] != QLatin1Char('\''))))
                    j += text[j] == QLatin1Char('\'') ? 2 : 1;
                // The length includes both quotes; with no closing quote, the scan runs to the end
                // of the line and colours all of it.
                setFormat(i, j - i + 1, string_);
                i = j + 1;
            } else if (c == QLatin1Char('-') && i + 1 < text.size() && text[i + 1] == QLatin1Char('-')) {
                // A -- comment takes the rest of the line and needs no state, so highlighting
                // stops here.
                setFormat(i, int(text.size()) - i, comment_);
                return;
            } else if (c == QLatin1Char('/') && i + 1 < text.size() && text[i + 1] == QLatin1Char('*')) {
                const int end = int(text.indexOf(QLatin1String("*/"), i + 2));
                if (end < 0) {
                    setFormat(i, int(text.size()) - i, comment_);
                    // The comment is unclosed, so the next line is marked as starting inside it.
                    setCurrentBlockState(1);
                    return;
                }
                setFormat(i, end + 2 - i, comment_);
                i = end + 2;
            } else {
                ++i;
            }
        }
    }

private:
    QTextCharFormat keyword_, string_, comment_, number_;
};

// This table.column text is used in the field grid, the join combos and the join list; the Add
// Join handler splits it again at the first dot.
QString Qualified(const QString& table, const QString& column) {
    return table + QLatin1Char('.') + column;
}

} // namespace

// The highlighter is parented to the document, so it lives as long as the editor's document does.
void AttachSqlHighlighter(TCodeEditor* editor) {
    new SqlHighlighter(editor->document());
}

// ---------------------------------------------------------------------------------------

TQueryModel::TQueryModel(DbQuery& query, QObject* parent) : QAbstractTableModel(parent), query_(query) {
    // Column names are taken once, at construction; the model holds no rows until fetchMore runs.
    names_ = query.FieldNames();
}

int TQueryModel::rowCount(const QModelIndex& parent) const {
    // The model is a flat table, so child indexes have no rows and no columns.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TQueryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(names_.size());
}

QVariant TQueryModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    // QStringList::value returns an empty string for a column past the end of the row.
    return rows_[size_t(index.row())].value(index.column());
}

QVariant TQueryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return names_.value(section);
    // Vertical headers number the rows from 1.
    return section + 1;
}

bool TQueryModel::canFetchMore(const QModelIndex& parent) const {
    // More rows are available while the query is open and not yet at its end.
    return !parent.isValid() && query_.IsOpen() && !query_.Eof();
}

void TQueryModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid()) return;
    std::vector<QStringList> more;
    try {
        // At most FetchRows rows are read, each taken as the text of every field, and the cursor
        // advances after each row.
        while (!query_.Eof() && int(more.size()) < FetchRows) {
            QStringList row;
            for (int c = 0; c < query_.FieldCount(); ++c)
                row << query_.Field(c).AsText();
            more.push_back(std::move(row));
            query_.Next();
        }
    } catch (const DbError& e) {
        ShowError(e.Message());
    }
    // With nothing read there is no insert call, since an empty range would be invalid for
    // beginInsertRows.
    if (more.empty()) return;
    // For example, with 256 rows already held and 40 more read, rows 256 to 295 are announced.
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + more.size()) - 1);
    for (auto& r : more)
        rows_.push_back(std::move(r));
    endInsertRows();
}

TfrmSQLResults::TfrmSQLResults(QWidget* parent, DbQuery& query) : QDialog(parent) {
    setObjectName("frmSQLResults");
    setWindowTitle("SQL Statement Results");
    model_ = new TQueryModel(query, this);
    auto* grid = new QTableView;
    grid->setObjectName("grdResults");
    grid->setModel(model_);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid);
    resize(640, 400);
    // The first batch is loaded at once so the grid is not empty when the dialog opens.
    if (model_->canFetchMore({})) model_->fetchMore({});
}

// ---------------------------------------------------------------------------------------

TfrmQueryBuilder::TfrmQueryBuilder(QWidget* parent, const QString& dataSource)
    : TfrmBaseForm(parent), dataSource_(dataSource) {
    setObjectName("frmQueryBuilder");
    setWindowTitle("Query Builder");
    setSizeGripEnabled(true);

    lstTables = new QListWidget;
    lstTables->setObjectName("lstTables");
    // lstTables is the drag source; eventFilter accepts only drags that come from this list.
    lstTables->setDragEnabled(true);
    lstTables->setMinimumWidth(170);
    connect(lstTables, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { AddTable(item->text()); });

    workArea_ = new QWidget;
    workArea_->setObjectName("workArea");
    workArea_->setAcceptDrops(true);
    // The dialog filters the work area's events so that it can take table drops there.
    workArea_->installEventFilter(this);
    workLayout_ = new QHBoxLayout(workArea_);
    lblHint = new QLabel(
        "Drag the tables here that you wish to include in your query from the list on the right...");
    lblHint->setObjectName("lblHint");
    lblHint->setWordWrap(true);
    lblHint->setAlignment(Qt::AlignCenter);
    // The hint stays last in the row, and AddTable inserts each box just before it.
    workLayout_->addWidget(lblHint, 1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(workArea_);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(200);

    grdFields = new QTableWidget(0, 4);
    grdFields->setObjectName("grdFields");
    grdFields->setHorizontalHeaderLabels({"Field", "Output", "Sort", "Criteria"});
    grdFields->horizontalHeader()->setStretchLastSection(true);
    grdFields->horizontalHeader()->resizeSection(0, 200);
    // This handler writes user edits of Output and Criteria back into columns_. updating_ is set
    // while RefillGrid builds the rows, so filling the grid does not feed back into it.
    connect(grdFields, &QTableWidget::cellChanged, this, [this](int row, int column) {
        if (updating_ || row < 0 || size_t(row) >= columns_.size()) return;
        auto* item = grdFields->item(row, column);
        if (column == 1) columns_[size_t(row)].output = item->checkState() == Qt::Checked;
        if (column == 3) columns_[size_t(row)].criteria = item->text();
        Rebuild();
    });

    cbJoinLeft = new QComboBox;
    cbJoinLeft->setObjectName("cbJoinLeft");
    cbJoinRight = new QComboBox;
    cbJoinRight->setObjectName("cbJoinRight");
    auto* addJoin = new QPushButton("Add Join");
    addJoin->setObjectName("cmdAddJoin");
    connect(addJoin, &QPushButton::clicked, this, [this] {
        const QString l = cbJoinLeft->currentText(), r = cbJoinRight->currentText();
        // Both combo texts have the form table.column; without a dot there is nothing to join.
        const qsizetype ld = l.indexOf('.'), rd = r.indexOf('.');
        if (ld < 0 || rd < 0) return;
        AddJoin(l.left(ld), l.mid(ld + 1), r.left(rd), r.mid(rd + 1));
    });
    grdJoins = new QTableWidget(0, 1);
    grdJoins->setObjectName("grdJoins");
    grdJoins->setHorizontalHeaderLabels({"Joined on equal columns"});
    grdJoins->horizontalHeader()->setStretchLastSection(true);
    grdJoins->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdJoins->setMaximumHeight(90);
    auto* removeJoin = new QPushButton("Remove Join");
    removeJoin->setObjectName("cmdRemoveJoin");
    // The join is removed by row index, which matches joins_ because RefillJoins lists joins_ in
    // order.
    connect(removeJoin, &QPushButton::clicked, this, [this] {
        const int row = grdJoins->currentRow();
        if (row < 0 || size_t(row) >= joins_.size()) return;
        joins_.erase(joins_.begin() + row);
        RefillJoins();
        Rebuild();
    });
    auto* joinRow = new QHBoxLayout;
    joinRow->addWidget(cbJoinLeft, 1);
    joinRow->addWidget(new QLabel("="));
    joinRow->addWidget(cbJoinRight, 1);
    joinRow->addWidget(addJoin);
    joinRow->addWidget(removeJoin);

    auto* fieldsPage = new QWidget;
    auto* fieldsLayout = new QVBoxLayout(fieldsPage);
    fieldsLayout->addWidget(grdFields, 1);
    fieldsLayout->addLayout(joinRow);
    fieldsLayout->addWidget(grdJoins);

    memSQL = new TCodeEditor;
    memSQL->setObjectName("memSQL");
    AttachSqlHighlighter(memSQL);
    tabs = new QTabWidget;
    tabs->setObjectName("tabs");
    tabs->addTab(fieldsPage, "Fields");
    tabs->addTab(memSQL, "SQL Statement");

    auto* left = new QSplitter(Qt::Vertical);
    left->addWidget(scroll);
    left->addWidget(tabs);
    auto* main = new QSplitter(Qt::Horizontal);
    main->addWidget(left);
    main->addWidget(lstTables);
    main->setStretchFactor(0, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(main, 1);
    QBoxLayout* buttons = StandardButtons();
    QPushButton* test = AddButton(buttons, "cmdTest", "&Test");
    buttons->insertWidget(1, test);
    connect(test, &QPushButton::clicked, this, &TfrmQueryBuilder::Test);
    layout->addLayout(buttons);
    resize(860, 600);
}

TfrmQueryBuilder::~TfrmQueryBuilder() = default;

// Opens a new read-only connection, replacing any earlier one, and lists its tables. A data source
// that cannot be found is not reported, while other errors are shown once the wait cursor has
// ended.
void TfrmQueryBuilder::Load() {
    BeginWaitCursor();
    lstTables->clear();
    DbSettings settings;
    settings.readOnly = true;
    connection_ = std::make_unique<DbConnection>(settings);
    QString error;
    if (OpenDataSource(dataSource_, *connection_, &error)) {
        try {
            lstTables->addItems(connection_->Tables());
        } catch (const DbError& e) {
            error = e.Message();
        }
    }
    EndWaitCursor();
    if (!error.isEmpty() && error != DataSourceNotFoundText(dataSource_)) ShowError(error);
}

// Drag enter and drag move events are accepted only from lstTables, and a drop adds every selected
// table; all other events go to the base class.
bool TfrmQueryBuilder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == workArea_) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->source() == lstTables) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (drop->source() == lstTables) {
                for (QListWidgetItem* item : lstTables->selectedItems())
                    AddTable(item->text());
                drop->acceptProposedAction();
                return true;
            }
        }
    }
    return TfrmBaseForm::eventFilter(watched, event);
}

void TfrmQueryBuilder::AddTable(const QString& table) {
    // A table already in the work area is not added a second time.
    for (const auto& box : boxes_)
        if (box.table == table) return;
    QStringList columns;
    // Without a live connection, the box is still added but has no columns.
    if (connection_ && connection_->Connected()) {
        try {
            columns = connection_->Columns(table);
        } catch (const DbError& e) {
            ShowError(e.Message());
            return;
        }
    }
    auto* group = new QGroupBox(table);
    group->setObjectName("tbl_" + table);
    auto* list = new QListWidget;
    list->setObjectName("cols_" + table);
    for (const QString& c : columns) {
        auto* item = new QListWidgetItem(c, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // Clicking a check box updates columns_; updating_ blocks the echo when SetColumnPicked sets
    // the boxes itself.
    connect(list, &QListWidget::itemChanged, this, [this, table](QListWidgetItem* item) {
        if (!updating_) SetColumnPicked(table, item->text(), item->checkState() == Qt::Checked);
    });
    auto* remove = new QPushButton("Remove");
    // Remove drops the table's box, its picked columns and any join that names it, then rebuilds
    // every view. deleteLater is used because the clicked button lives inside the group being
    // removed.
    connect(remove, &QPushButton::clicked, this, [this, table, group] {
        std::erase_if(boxes_, [&](const TableBox& b) { return b.table == table; });
        std::erase_if(columns_, [&](const QueryDesign::Column& c) { return c.table == table; });
        std::erase_if(joins_, [&](const QueryDesign::Join& j) {
            return j.leftTable == table || j.rightTable == table;
        });
        group->deleteLater();
        RefillGrid();
        RefillJoins();
        Rebuild();
    });
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(list);
    groupLayout->addWidget(remove);
    // Inserting at count()-1 puts the box just before the hint label, so boxes stay in the order
    // they were added.
    workLayout_->insertWidget(workLayout_->count() - 1, group);
    boxes_.push_back({table, list});
    // The join combos offer the new table's columns right away.
    RefillJoins();
    Rebuild();
}

// Adds or removes one column in columns_ without creating duplicates, then brings the matching
// check box, the grid and the SQL into step.
void TfrmQueryBuilder::SetColumnPicked(const QString& table, const QString& column, bool picked) {
    auto it = std::find_if(columns_.begin(), columns_.end(), [&](const QueryDesign::Column& c) {
        return c.table == table && c.column == column;
    });
    if (picked && it == columns_.end()) {
        QueryDesign::Column c;
        c.table = table;
        c.column = column;
        columns_.push_back(c);
    } else if (!picked && it != columns_.end()) {
        columns_.erase(it);
    }
    // Keep the check box in step when called from outside the list.
    updating_ = true;
    // updating_ is set around this loop so that the itemChanged signal from setCheckState does not
    // call back into this method.
    for (const auto& box : boxes_) {
        if (box.table != table) continue;
        for (int i = 0; i < box.columns->count(); ++i)
            if (box.columns->item(i)->text() == column)
                box.columns->item(i)->setCheckState(picked ? Qt::Checked : Qt::Unchecked);
    }
    updating_ = false;
    RefillGrid();
    Rebuild();
}

void TfrmQueryBuilder::AddJoin(const QString& leftTable, const QString& leftColumn, const QString& rightTable,
                               const QString& rightColumn) {
    // A table is never joined to itself, but the same join added twice is kept twice.
    if (leftTable == rightTable) return;
    joins_.push_back({leftTable, leftColumn, rightTable, rightColumn});
    RefillJoins();
    Rebuild();
}

// All rows are recreated from columns_, and updating_ keeps cellChanged from writing back while
// the items are set.
void TfrmQueryBuilder::RefillGrid() {
    updating_ = true;
    grdFields->setRowCount(int(columns_.size()));
    for (int row = 0; row < int(columns_.size()); ++row) {
        const auto& c = columns_[size_t(row)];
        auto* name = new QTableWidgetItem(Qualified(c.table, c.column));
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        grdFields->setItem(row, 0, name);
        auto* output = new QTableWidgetItem;
        output->setFlags((output->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        output->setCheckState(c.output ? Qt::Checked : Qt::Unchecked);
        grdFields->setItem(row, 1, output);
        auto* sort = new QComboBox;
        sort->addItems({QString(), "Ascending", "Descending"});
        // The combo index and Sort's numeric value are used as each other in both directions, so
        // the blank entry at 0 must stay first.
        sort->setCurrentIndex(int(c.sort));
        // The handler captures the row index and skips the update if columns_ no longer has that
        // many rows.
        connect(sort, &QComboBox::currentIndexChanged, this, [this, row](int index) {
            if (size_t(row) < columns_.size()) columns_[size_t(row)].sort = QueryDesign::Sort(index);
            Rebuild();
        });
        grdFields->setCellWidget(row, 2, sort);
        grdFields->setItem(row, 3, new QTableWidgetItem(c.criteria));
    }
    updating_ = false;
}

// The join combos offer every column of every box as table.column, and they are cleared first so
// that removed tables disappear from them.
void TfrmQueryBuilder::RefillJoins() {
    QStringList all;
    for (const auto& box : boxes_)
        for (int i = 0; i < box.columns->count(); ++i)
            all << Qualified(box.table, box.columns->item(i)->text());
    cbJoinLeft->clear();
    cbJoinLeft->addItems(all);
    cbJoinRight->clear();
    cbJoinRight->addItems(all);
    grdJoins->setRowCount(int(joins_.size()));
    for (int row = 0; row < int(joins_.size()); ++row) {
        const auto& j = joins_[size_t(row)];
        grdJoins->setItem(row, 0,
                          new QTableWidgetItem(Qualified(j.leftTable, j.leftColumn) + " = " +
                                               Qualified(j.rightTable, j.rightColumn)));
    }
}

// Tables appear in the order their boxes were added, along with the picked columns and the joins
// as they are kept.
QueryDesign TfrmQueryBuilder::Design() const {
    QueryDesign design;
    for (const auto& box : boxes_)
        design.tables << box.table;
    design.columns = columns_;
    design.joins = joins_;
    return design;
}

// A name of lower-case letters, digits and underscores that starts with a letter or underscore
// goes through BracketNameWithBlank, as does every name when there is no live connection. All
// other names use the driver's identifier escaping.
QString TfrmQueryBuilder::Quote(const QString& name) const {
    static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    if (plain.match(name).hasMatch() || !connection_ || !connection_->Connected())
        return BracketNameWithBlank(name);
    return connection_->Handle().driver()->escapeIdentifier(name, QSqlDriver::FieldName);
}

// The hint is shown only while no table is placed, and the SQL text is replaced with the one built
// from the design, which discards any hand edits.
void TfrmQueryBuilder::Rebuild() {
    lblHint->setVisible(boxes_.empty());
    memSQL->setPlainText(BuildSelect(Design(), [this](const QString& n) { return Quote(n); }));
}

// OK and Test both use the editor text, so hand edits made after the last Rebuild do count.
QString TfrmQueryBuilder::Sql() const {
    return memSQL->toPlainText();
}

void TfrmQueryBuilder::Test() {
    // Without a connection, Test reports a syntax error and gives no database message.
    if (!connection_ || !connection_->Connected()) {
        ShowError("SQL syntax error!");
        return;
    }
    DbQuery query(*connection_);
    try {
        BeginWaitCursor();
        query.SetSql(Sql());
        query.Open();
        // EndWaitCursor is called on both paths, so the cursor is restored whether Open succeeds
        // or throws.
        EndWaitCursor();
    } catch (const DbError& e) {
        EndWaitCursor();
        ShowError("SQL syntax error!\n\n" + e.Message());
        return;
    }
    // The results dialog reads from the still-open query while it is shown, and the query is
    // closed only after the dialog returns.
    TfrmSQLResults results(this, query);
    results.exec();
    query.Close();
}

QString BuildQuery(QWidget* parent, const QString& dataSource) {
    TfrmQueryBuilder dialog(parent, dataSource);
    dialog.Load();
    // An empty string means Cancel; Load runs before exec so the table list is ready when the
    // dialog appears.
    return dialog.exec() == QDialog::Accepted ? dialog.Sql() : QString();
}
