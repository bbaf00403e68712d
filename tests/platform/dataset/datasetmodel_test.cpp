#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasetmodel.h"
#include "platform/dataset/datasource.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

TEST(DataSetModel, ShowsVisibleFieldsAndFollowsTheTable)
{
    TClientDataSet ds("T");
    ds.AddField("NR", ftInteger)->SetDisplayLabel("Nummer");
    ds.AddField("HIDDEN", ftString, 10)->SetVisible(false);
    ds.AddField("NAMN", ftString, 20);
    ds.CreateDataSet();
    ds.AppendRecord({1, "x", "Åsa"});
    ds.AppendRecord({2, "y", "Bo"});
    TDataSource src(&ds);
    DataSetModel model(&src);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Nummer");
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "Åsa");

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    ds.AppendRecord({3, "z", "Cilla"});
    EXPECT_GE(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.currentRow(), 2);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ds.First();
    ds.Edit();
    ds.FieldByName("NAMN")->SetAsString("Åsa-Lena");
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "Åsa-Lena"); // the pending value
    ds.Post();

    // Editing through the model posts; a value the field refuses is not taken.
    EXPECT_TRUE(model.setData(model.index(1, 0), "20"));
    EXPECT_EQ(ds.FieldByName("NR")->AsInteger(), 20);
    EXPECT_FALSE(model.setData(model.index(1, 0), "tjugo"));
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "20");

    ds.Close();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(DataSetModel, TheRecordBeingInsertedIsARowUntilPostedOrCancelled)
{
    TClientDataSet ds("T");
    ds.AddField("NAMN", ftString, 20);
    ds.CreateDataSet();
    ds.AddIndex("BYNAME", "NAMN");
    ds.SetIndexName("BYNAME");
    for (const char *n : {"Bo", "Cilla", "Dan"})
        ds.AppendRecord({QString::fromUtf8(n)});
    TDataSource src(&ds);
    DataSetModel model(&src);
    auto texts = [&] {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out.append(model.data(model.index(r, 0)).toString());
        return out;
    };

    // Appended: a last row, current, that takes typed values without posting.
    ds.Append();
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.pendingRow(), 3);
    EXPECT_EQ(model.currentRow(), 3);
    EXPECT_TRUE(model.setData(model.index(3, 0), "Åsa"));
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_EQ(texts(), (QStringList{"Bo", "Cilla", "Dan", "Åsa"}));
    ds.Cancel();
    EXPECT_EQ(texts(), (QStringList{"Bo", "Cilla", "Dan"}));

    // Inserted before the current row: the rows after it move down one.
    ds.SetRecNo(2);
    ds.Insert();
    EXPECT_EQ(model.pendingRow(), 1);
    EXPECT_EQ(texts(), (QStringList{"Bo", "", "Cilla", "Dan"}));
    EXPECT_TRUE(model.setData(model.index(1, 0), "Adam"));
    // Choosing another row posts the new one and lands on the row chosen,
    // wherever the post has moved it.
    model.setCurrentRow(3);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(texts(), (QStringList{"Adam", "Bo", "Cilla", "Dan"}));
    EXPECT_EQ(ds.FieldByName("NAMN")->AsString(), "Dan");

    // A stored row edited while another is being inserted: the new one is
    // posted first, then the edit goes to the row that was meant.
    ds.Append();
    EXPECT_TRUE(model.setData(model.index(4, 0), "Ada"));
    EXPECT_TRUE(model.setData(model.index(2, 0), "Cecilia")); // "Cilla"
    EXPECT_EQ(texts(), (QStringList{"Ada", "Adam", "Bo", "Cecilia", "Dan"}));

    // A refused value says why and leaves the pending row as typed.
    ds.FieldByName("NAMN")->OnValidate = [](TField &f) {
        if (f.AsString().contains('/'))
            throw EDatabaseError("Inget snedstreck");
    };
    QSignalSpy refused(&model, &DataSetModel::editRefused);
    ds.Append();
    EXPECT_TRUE(model.setData(model.index(5, 0), "Eva"));
    EXPECT_FALSE(model.setData(model.index(5, 0), "E/va"));
    EXPECT_EQ(model.data(model.index(5, 0)).toString(), "Eva");
    EXPECT_FALSE(model.setData(model.index(0, 0), "A/da"));
    ASSERT_EQ(refused.count(), 2);
    EXPECT_EQ(refused.at(0).at(0).toString(), "Inget snedstreck");
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "Ada");
}
