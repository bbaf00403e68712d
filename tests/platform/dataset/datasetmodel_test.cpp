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
